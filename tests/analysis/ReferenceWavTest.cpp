// The reference WAV reader over a table of crafted files, one row per rule, and the stream the
// reader is built on.
#include "WavCases.hpp"
#include "WavStream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <tuple>

namespace velmora::test
{
namespace
{

class ReaderTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velmora-wav-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string dir;
};

TEST_F(ReaderTable, EveryRule)
{
    const std::vector<WavCase> cases = wavCases();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const WavCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = createCase(c, dir + "/case" + std::to_string(i) + ".wav");
        ASSERT_FALSE(path.empty()) << "cannot create the file";

        // Run apart, so that a reader that blocks (on a FIFO, say) fails the row instead of
        // hanging the suite; the FIFO is then opened for writing to release it.
        auto reading = std::async(
            std::launch::async,
            [&path]
            {
                try
                {
                    return std::make_tuple(readReferenceWav(path), std::string(), std::string());
                }
                catch (const WavError& error)
                {
                    return std::make_tuple(ReferenceTrack{}, std::string(error.what()),
                                           error.reason());
                }
            });
        if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the reader blocked";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const auto [track, message, reason] = reading.get();

        if (c.message != nullptr)
        {
            EXPECT_EQ(message, c.message);
            EXPECT_FALSE(reason.empty()) << "a refusal says what was found";
            EXPECT_TRUE(track.samples.empty());
            continue;
        }
        ASSERT_EQ(message, "");
        EXPECT_EQ(track.sampleRate, c.rate);
        EXPECT_EQ(track.channels, c.channels);
        EXPECT_EQ(track.frames(), c.frames);
        ASSERT_GE(track.samples.size(), c.first.size());
        for (size_t s = 0; s < c.first.size(); ++s)
            EXPECT_EQ(track.samples[s], c.first[s]) << "sample " << s;
        if (c.channels == 1)
        {
            for (size_t f = 0; f < track.frames(); f += 97)
                ASSERT_EQ(track.samples[2 * f], track.samples[2 * f + 1]) << "frame " << f;
        }
    }
}

TEST_F(ReaderTable, StreamReadsAnyStretchAsTheWholeFileReads)
{
    // 24-bit stereo, long enough to span several of the reader's 1 MiB windows, with a value
    // for every frame that tells the frames apart.
    constexpr uint32_t kFrames = 500000;
    std::string data;
    data.reserve(size_t(kFrames) * 6);
    for (uint32_t i = 0; i < kFrames; ++i)
    {
        data += i24(int32_t(i * 7919u % 8388608u) - 4194304);
        data += i24(-int32_t(i % 8388607u));
    }
    const std::string path =
        createCase({"stretches", riff(fmt(1, 2, 48000, 24) + chunk("data", data)), nullptr},
                   dir + "/stretches.wav");
    ASSERT_FALSE(path.empty());
    const ReferenceTrack whole = readReferenceWav(path);
    WavStream stream(path, kReferenceWavLimits);
    ASSERT_EQ(stream.frames(), kFrames);
    EXPECT_EQ(stream.channels(), 2u);
    EXPECT_EQ(stream.sampleRate(), 48000u);

    const size_t window = stream.framesPerWindow();
    struct Stretch
    {
        uint64_t first;
        size_t count;
    };
    // Read backwards and forwards, inside one window, across window edges, and to the end.
    for (const Stretch s :
         {Stretch{kFrames - 1, 1}, Stretch{0, 1}, Stretch{window - 3, 7},
          Stretch{12345, 2 * window + 17}, Stretch{kFrames - window - 5, window + 5},
          Stretch{1, 511}, Stretch{0, kFrames}})
    {
        SCOPED_TRACE(std::to_string(s.first) + " + " + std::to_string(s.count));
        std::vector<float> pairs(2 * s.count);
        stream.read(s.first, s.count, pairs.data());
        const auto begin = whole.samples.begin() + std::ptrdiff_t(2 * s.first);
        EXPECT_TRUE(std::equal(pairs.begin(), pairs.end(), begin));
    }
}

TEST_F(ReaderTable, StreamsLiftOnlyTheReferenceLimits)
{
    // Longer than 600 s, and larger than 512 MiB (a valid file whose audio follows a large
    // skipped chunk), as sparse files.
    const std::string stereo48 = fmt(1, 2, 48000, 16);
    const std::string data4800 = chunk("data", pcm16Frames(4800, 2));
    std::vector<WavCase> cases;
    for (const WavCase& c : wavCases())
        if (c.name == "600 s and one frame")
            cases.push_back(c);
    const uint64_t bigSize = kMaxReferenceWavBytes + 2;
    WavCase big{"512 MiB and two bytes", "", kWavSizeMessage};
    big.sparseSize = bigSize;
    big.tail = data4800;
    big.head = "RIFF" + u32(uint32_t(bigSize - 8)) + "WAVE" + stereo48 + "JUNK" +
               u32(uint32_t(bigSize - 44 - data4800.size()));
    cases.push_back(big);
    ASSERT_EQ(cases.size(), 2u);

    const uint64_t frames[] = {600ull * 48000 + 1, 4800};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const WavCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = createCase(c, dir + "/limit" + std::to_string(i) + ".wav");
        ASSERT_FALSE(path.empty());
        try
        {
            const WavStream limited(path, kReferenceWavLimits);
            ADD_FAILURE() << "the reference limits took it";
        }
        catch (const WavError& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
        WavStream unlimited(path, kUnlimitedWav);
        ASSERT_EQ(unlimited.frames(), frames[i]);
        std::vector<float> last(2);
        unlimited.read(frames[i] - 1, 1, last.data());
    }
}

} // namespace
} // namespace velmora::test
