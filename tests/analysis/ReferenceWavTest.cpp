// The reference WAV reader over a table of crafted files, one row per rule.
#include "WavCases.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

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
        auto reading =
            std::async(std::launch::async,
                       [&path]
                       {
                           try
                           {
                               return std::make_pair(readReferenceWav(path), std::string());
                           }
                           catch (const WavError& error)
                           {
                               return std::make_pair(ReferenceTrack{}, std::string(error.what()));
                           }
                       });
        if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the reader blocked";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const auto [track, message] = reading.get();

        if (c.message != nullptr)
        {
            EXPECT_EQ(message, c.message);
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

} // namespace
} // namespace velmora::test
