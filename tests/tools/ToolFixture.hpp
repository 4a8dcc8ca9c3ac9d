// A scratch folder for the command-line host's tests, the WAV files they feed it and the small
// readers of what it writes back.
#pragma once

#include "WavWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::test
{

// The number after "key": in the tool's JSON (the first such key); NaN when absent.
inline double jsonNumber(const std::string& json, const std::string& key, size_t from = 0)
{
    const size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos)
        return std::nan("");
    return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// The lines of a JSON report from "seconds" through "reliable": the snapshot's own fields.
inline std::string snapshotPart(const std::string& json)
{
    const size_t begin = json.find("\"seconds\"");
    const size_t end = json.find('\n', json.find("\"reliable\""));
    return begin == std::string::npos || end == std::string::npos ? ""
                                                                  : json.substr(begin, end - begin);
}

// The text of a JSON array value: from '[' to its ']' (arrays of numbers or flags only).
inline std::string jsonArray(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\": [");
    if (at == std::string::npos)
        return "";
    const size_t open = json.find('[', at);
    return json.substr(open, json.find(']', open) - open + 1);
}

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ToolFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velmora-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A mix-like file: a strong low tone, a mid tone and noise, different on each side.
    std::string writeMix(const std::string& name, double seconds, uint32_t rate, uint32_t channels)
    {
        const size_t frames = static_cast<size_t>(seconds * rate);
        std::vector<float> samples(frames * channels);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        for (size_t i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            for (uint32_t c = 0; c < channels; ++c)
                samples[i * channels + c] = static_cast<float>(
                    0.3 * std::sin(2 * M_PI * 110 * t + c) +
                    0.1 * std::sin(2 * M_PI * (2500 + 800 * c) * t) + noise(random));
        }
        return writeSamples(name, rate, channels, samples);
    }

    // A stereo sine at `amplitude` for each stretch of (seconds, amplitude), one after another.
    std::string writeTone(const std::string& name, uint32_t rate,
                          const std::vector<std::pair<double, float>>& stretches,
                          double frequencyHz = 440.0)
    {
        std::vector<float> samples;
        size_t frame = 0;
        for (const auto& [seconds, amplitude] : stretches)
            for (size_t i = 0; i < static_cast<size_t>(seconds * rate); ++i, ++frame)
            {
                const auto v = static_cast<float>(
                    amplitude * std::sin(2 * M_PI * frequencyHz * double(frame) / rate));
                samples.push_back(v);
                samples.push_back(v);
            }
        return writeSamples(name, rate, 2, samples);
    }

    std::string writeSamples(const std::string& name, uint32_t rate, uint32_t channels,
                             const std::vector<float>& interleaved)
    {
        const std::string p = path(name);
        tool::writeFloatWav(p, rate, channels, interleaved.data(), interleaved.size() / channels);
        return p;
    }

    std::string writeBytes(const std::string& name, const std::string& bytes)
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // Every name in a folder (the scratch folder by default).
    std::vector<std::string> names(const std::string& folder = "") const
    {
        std::vector<std::string> found;
        if (DIR* d = opendir((folder.empty() ? dir : folder).c_str()))
        {
            while (const dirent* entry = readdir(d))
                if (entry->d_name[0] != '.')
                    found.emplace_back(entry->d_name);
            closedir(d);
        }
        return found;
    }

    size_t fileCount() const { return names().size(); }

    // Names that look like a temporary output left behind.
    std::vector<std::string> leftovers(const std::string& folder = "") const
    {
        std::vector<std::string> found;
        for (const std::string& name : names(folder))
            if (name.find(".tmp-") != std::string::npos)
                found.push_back(name);
        return found;
    }

    std::string dir;
};

} // namespace velmora::test
