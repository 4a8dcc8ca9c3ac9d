// analyzeFrames, the fast form that the analysis thread and the track analysis run, against
// analyzeFrame frame by frame: every field of the accumulator the same to the bit, whatever the
// stretches it is handed, the rate, the mode, and samples that are not finite, subnormal, or a
// silence that lets the filters decay into their flush.
#include "Signals.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

using namespace velmora;
using namespace velmora::test;

namespace
{

template <class T> bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Names the first field that differs, or returns empty.
std::string firstDifference(const AnalysisAccumulator& a, const AnalysisAccumulator& b)
{
#define VELMORA_SAME(field)                                                                        \
    if (!sameBits(a.field, b.field))                                                               \
        return #field;
    VELMORA_SAME(sampleRate)
    VELMORA_SAME(leftEnergy)
    VELMORA_SAME(rightEnergy)
    VELMORA_SAME(crossEnergy)
    VELMORA_SAME(meanPowerSum)
    VELMORA_SAME(peak)
    VELMORA_SAME(frames)
    VELMORA_SAME(history.left)
    VELMORA_SAME(history.right)
    VELMORA_SAME(history.position)
    VELMORA_SAME(history.hopCounter)
    VELMORA_SAME(spectrumFrameCount)
    VELMORA_SAME(bandEnergy)
    VELMORA_SAME(loudness.filters)
    VELMORA_SAME(loudness.subBlockValues)
    VELMORA_SAME(loudness.subBlockEnergy)
    VELMORA_SAME(loudness.subBlockFrames)
    VELMORA_SAME(loudness.blockLength)
    VELMORA_SAME(loudness.completedSubBlocks)
    VELMORA_SAME(loudness.subBlockPosition)
    VELMORA_SAME(loudness.gating.energy)
    VELMORA_SAME(loudness.gating.count)
    VELMORA_SAME(loudness.channels)
#undef VELMORA_SAME
    return "";
}

// Programme-like noise, then a loud stretch cut to silence (the filters decay into their flush),
// subnormal and non-finite samples, and a quiet sine: about 3.5 s, so that several spectrum
// frames and many sub-blocks end inside the stretches.
Stereo material(double rate)
{
    Stereo s;
    s.rate = rate;
    appendMixLikeNoise(s, 1.5, 3);
    appendNoise(s, 0.9, 0.2, 4);
    appendSine(s, 997.0, 0.0, 0.0, 1.0);
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::denorm_min(),
                         -1e-40f,
                         -0.0f,
                         1.0f};
    for (int repeat = 0; repeat < 50; ++repeat)
        for (const float x : odd)
        {
            s.append(x, 0.25f);
            s.append(0.5f, x);
        }
    appendSine(s, 60.0, 1e-3, 2e-3, 0.8);
    return s;
}

TEST(AnalyzeFrames, SameAccumulatorAsFrameByFrame)
{
    struct Case
    {
        const char* name;
        double rate;
        int mode;
        uint32_t stretch; // 0: random stretches of 1 to 5000 frames
    };
    const Case cases[] = {
        {"48 kHz stereo, one frame at a time", 48000.0, 2, 1},
        {"48 kHz stereo, 7 frames", 48000.0, 2, 7},
        {"48 kHz stereo, random stretches", 48000.0, 2, 0},
        {"44.1 kHz mono, 512 frames", 44100.0, 1, 512},
        {"96 kHz stereo, 32768 frames", 96000.0, 2, 32768},
        {"16 kHz mono, random stretches", 16000.0, 1, 0},
        // A sub-block of one frame: every frame ends one.
        {"5 Hz stereo, random stretches", 5.0, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Stereo s = material(c.rate == 5.0 ? 48000.0 : c.rate);
        const auto byFrame = makeAccumulator(c.rate);
        const auto byStretch = makeAccumulator(c.rate);
        for (size_t i = 0; i < s.frames(); ++i)
            analyzeFrame(*byFrame, c.mode, s.samples[2 * i], s.samples[2 * i + 1]);
        std::mt19937 rng(9);
        for (size_t done = 0; done < s.frames();)
        {
            const size_t stretch = c.stretch != 0 ? c.stretch : 1 + rng() % 5000;
            const size_t count = std::min(stretch, s.frames() - done);
            analyzeFrames(*byStretch, c.mode, s.samples.data() + 2 * done, count);
            done += count;
        }
        ASSERT_GT(byFrame->spectrumFrameCount, 2u);
        EXPECT_EQ(firstDifference(*byFrame, *byStretch), "");
        const AnalysisSnapshot a = buildSnapshot(*byFrame);
        const AnalysisSnapshot b = buildSnapshot(*byStretch);
        EXPECT_TRUE(sameBits(a.bandDb, b.bandDb));
        EXPECT_TRUE(sameBits(a.integratedLufs, b.integratedLufs));
    }
}

// The flush and the sanitising are really exercised: after a loud stretch and a silence the
// shelf's states have been flushed to exactly zero (the high-pass's keep cycling just above the
// floor: flushing one of its states and not the other kicks it again), and the non-finite
// samples were taken as silence.
TEST(AnalyzeFrames, MaterialReachesTheFlushAndTheSanitising)
{
    Stereo s;
    appendNoise(s, 0.9, 0.2, 4);
    appendSine(s, 997.0, 0.0, 0.0, 1.0);
    const auto acc = makeAccumulator(48000.0);
    analyzeFrames(*acc, 2, s.samples.data(), s.frames());
    for (const auto& channel : acc->loudness.filters)
    {
        EXPECT_EQ(channel[0].s1, 0.0);
        EXPECT_EQ(channel[0].s2, 0.0);
        EXPECT_LT(std::fabs(channel[1].s1), 1e-22);
        EXPECT_LT(std::fabs(channel[1].s2), 1e-22);
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float frames[] = {nan, 0.5f, std::numeric_limits<float>::infinity(), nan};
    analyzeFrames(*acc, 2, frames, 2);
    EXPECT_TRUE(std::isfinite(acc->leftEnergy));
    EXPECT_EQ(acc->history.left[(acc->history.position - 1) & (kSpectrumSize - 1)], 0.0f);
    EXPECT_EQ(acc->history.right[(acc->history.position - 2) & (kSpectrumSize - 1)], 0.5f);
}

} // namespace
