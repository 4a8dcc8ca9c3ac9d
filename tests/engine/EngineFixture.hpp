// Shared pieces of the engine tests: the analysis engine outside any plug-in object, so that
// tests drive it tick by tick, and small WAV and signal helpers.
#pragma once

#include "AnalysisEngine.hpp"
#include "WavWriter.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::test
{

// An analysis engine whose thread is never started: the test calls `tick` where the thread
// would, and feeds it a tone through the same capture call the plug-in's `run` makes.
struct TickedEngine : AnalysisEngine
{
    // Plays `frames` frames of a 997 Hz sine at -6 dBFS on both channels, as one block of the
    // audio thread; captured only while the live analysis runs.
    void pushTone(uint32_t frames, double rate = 48000.0)
    {
        std::vector<float> block(frames);
        for (uint32_t i = 0; i < frames; ++i)
            block[i] =
                static_cast<float>(0.5 * std::sin(2.0 * M_PI * 997.0 * (toneFrame + i) / rate));
        toneFrame += frames;
        const float* inputs[2] = {block.data(), block.data()};
        captureBlock(inputs, frames, getInputMode());
    }

    AnalysisSnapshot live() const { return getAnalysisSnapshot(); }
    AnalysisSnapshot reference() const { return getReferenceSnapshot(); }

    uint64_t toneFrame = 0;
};

inline std::unique_ptr<TickedEngine> makeEngine()
{
    return std::make_unique<TickedEngine>();
}

// A scratch directory removed with its files at the end of the test.
class ScratchDir
{
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/velmora-engine-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

// A float WAV of a 997 Hz tone (or silence) on both channels, or on one when `channels` is 1.
inline std::string writeTone(const ScratchDir& dir, const std::string& name, double seconds,
                             uint32_t rate, uint32_t channels, double amplitude = 0.5)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            samples[i * channels + c] =
                static_cast<float>(amplitude * std::sin(2.0 * M_PI * 997.0 * i / rate));
    const std::string path = dir.file(name);
    tool::writeFloatWav(path, rate, channels, samples.data(), frames);
    return path;
}

// The largest reference the reader accepts: 600 s of 96 kHz stereo 32-bit float, 460.8 MB of
// silence, written as a sparse file so that it costs the test no disk and no time.
inline std::string writeLargestReference(const ScratchDir& dir)
{
    constexpr uint32_t kRate = 96000, kChannels = 2, kBytes = 4;
    constexpr uint32_t kDataBytes = 600u * kRate * kChannels * kBytes;
    const std::string path = dir.file("largest.wav");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return path;
    auto u32 = [&](uint32_t v)
    {
        const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [&](uint16_t v)
    {
        const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + kDataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3); // IEEE float
    u16(kChannels);
    u32(kRate);
    u32(kRate * kChannels * kBytes);
    u16(kChannels * kBytes);
    u16(8 * kBytes);
    std::fwrite("data", 1, 4, f);
    u32(kDataBytes);
    std::fflush(f);
    if (ftruncate(fileno(f), off_t(44) + kDataBytes) != 0)
        std::fputs("cannot extend the largest reference\n", stderr);
    std::fclose(f);
    return path;
}

} // namespace velmora::test
