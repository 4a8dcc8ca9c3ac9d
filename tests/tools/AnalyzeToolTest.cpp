// velmora analyze: the snapshot of a WAV file as text and as JSON, and refused files.
#include "Signals.hpp"
#include "WavCases.hpp"

#include "RunTool.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace velmora::test
{
namespace
{

// The number after "key": in the tool's JSON.
double jsonNumber(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\": ");
    // NaN compares unequal to everything, itself included, so a missing key fails the caller's
    // equality check instead of passing as zero.
    if (at == std::string::npos)
        return std::nan("");
    // The 4 covers the two quotes, the colon and the space around the key: for "seconds" the
    // number starts 7 + 4 = 11 characters after the match.
    return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

class AnalyzeTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 8 s of 44.1 kHz 16-bit stereo: mix-like noise.
        Stereo s;
        s.rate = 44100.0;
        appendMixLikeNoise(s, 8.0, 31);
        std::string data;
        // The upper clamp keeps full scale inside 16 bits: 0.99997 * 32768 rounds to 32767, while
        // 1.0 would give 32768 and wrap to -32768 in the cast. -1.0 maps to -32768, which fits.
        for (const float v : s.samples)
            data += u16(uint16_t(int16_t(std::lround(std::clamp(v, -1.0f, 0.99997f) * 32768.0f))));
        // The process id keeps test processes running at the same time from overwriting or
        // deleting each other's file.
        path = "/tmp/velmora-analyze-" + std::to_string(::getpid()) + ".wav";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any test starts the tool on the file.
        std::ofstream(path, std::ios::binary) << riff(fmt(1, 2, 44100, 16) + chunk("data", data));
    }
    void TearDown() override { std::remove(path.c_str()); }

    // What the tool should print: the same file through the reader and the accumulator.
    AnalysisSnapshot expected(int mode, double seconds) const
    {
        // Reading the file back, not reusing the generated floats, puts the 16-bit rounding into
        // the expected values too.
        const ReferenceTrack track = readReferenceWav(path);
        auto acc = makeAccumulator(track.sampleRate);
        // A length beyond the end means the whole file: 1e9 s is cut to the track's own frames,
        // while 6.5 s at 44100 Hz gives 286650.
        const auto frames = std::min(track.frames(), size_t(seconds * track.sampleRate));
        for (size_t i = 0; i < frames; ++i)
            analyzeFrame(*acc, mode, track.samples[2 * i], track.samples[2 * i + 1]);
        return buildSnapshot(*acc);
    }

    std::string path;
};

TEST_F(AnalyzeTool, JsonCarriesEveryFieldAtFullPrecision)
{
    struct Row
    {
        const char* options;
        int mode;
        double seconds;
    };
    // The first row passes no options and so pins the defaults: mode 2 over the whole file.
    for (const Row& r : {Row{"", 2, 1e9}, Row{"--mode 1 --seconds 6.5", 1, 6.5}})
    {
        const ToolResult out = runTool("analyze " + path + " --json " + r.options);
        ASSERT_EQ(out.status, 0) << out.out;
        const AnalysisSnapshot e = expected(r.mode, r.seconds);
        struct Field
        {
            const char* key;
            float value;
        };
        // Equality is exact, with no tolerance: the printed digits must be enough to give back the
        // same float after parsing.
        for (const Field& f :
             {Field{"seconds", e.seconds}, Field{"rmsDbfs", e.rmsDbfs},
              Field{"integratedLufs", e.integratedLufs}, Field{"samplePeakDbfs", e.samplePeakDbfs},
              Field{"crestDb", e.crestDb}, Field{"correlation", e.correlation},
              Field{"balanceDb", e.balanceDb}, Field{"resonanceHz", e.resonanceHz},
              Field{"resonanceDb", e.resonanceDb}, Field{"lowShare", e.lowShare},
              Field{"highShare", e.highShare}, Field{"sampleRate", e.sampleRate},
              Field{"spectrumFrames", float(e.spectrumFrames)}})
            EXPECT_EQ(float(jsonNumber(out.out, f.key)), f.value) << r.options << " " << f.key;
        EXPECT_NE(out.out.find(std::string("\"reliable\": ") + (e.reliable ? "true" : "false")),
                  std::string::npos);

        // bandDb: an array of 32 numbers, each exact.
        const size_t open = out.out.find("\"bandDb\": [");
        ASSERT_NE(open, std::string::npos);
        // 11 is the length of the searched text, so p starts just after the opening bracket.
        const char* p = out.out.c_str() + open + 11;
        for (uint32_t b = 0; b < kBandCount; ++b)
        {
            char* end = nullptr;
            EXPECT_EQ(float(std::strtod(p, &end)), e.bandDb[b]) << "band " << b;
            // Steps over the comma between numbers; the last band has none, so p stays right
            // behind its number.
            p = end + (b + 1 < kBandCount ? 1 : 0);
        }
        // The next character that is not a space or newline must be the closing bracket, so an
        // extra band fails here.
        EXPECT_EQ(std::string(p).find_first_not_of(" \n"), std::string(p).find(']'));
    }
}

TEST_F(AnalyzeTool, TextSummary)
{
    const ToolResult out = runTool("analyze " + path);
    ASSERT_EQ(out.status, 0) << out.out;
    for (const char* expectedText :
         {"8.000 s at 44100 Hz", "LUFS", "correlation", "resonance", "14504.8 Hz"})
        EXPECT_NE(out.out.find(expectedText), std::string::npos) << expectedText;
}

TEST_F(AnalyzeTool, RefusalsAndBadUse)
{
    struct Row
    {
        std::string args;
        int status;
        std::string says;
    };
    // A name ending in .wav is always taken for a file, even when it is a folder.
    const std::string folder = path + ".folder.wav";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // Status 1 goes with input that cannot be opened, status 2 with a wrong command line.
    const Row rows[] = {
        {"analyze /nonexistent/file.wav", 1, kWavOpenMessage},
        {"analyze " + folder, 1, kWavOpenMessage},
        {"analyze " + path + " --mode 3", 2, "--mode"},
        {"analyze " + path + " --seconds -1", 2, "--seconds"},
        {"analyze", 2, "a WAV file, several, or a folder"},
    };
    for (const Row& r : rows)
    {
        const ToolResult out = runTool(r.args);
        EXPECT_EQ(out.status, r.status) << r.args;
        EXPECT_NE(out.out.find(r.says), std::string::npos) << r.args << ": " << out.out;
        // One newline means the refusal is a single line, with no further text around it.
        EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 1) << r.args;
    }
    // TearDown removes only the WAV file, so the folder has to go here; the loop uses EXPECT, not
    // ASSERT, so a failed row still reaches this line.
    std::filesystem::remove(folder);
}

} // namespace
} // namespace velmora::test
