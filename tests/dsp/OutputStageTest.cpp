// The output stage on its own, in each of its forms: a stereo chunk two frames at a time with an
// odd frame after them, a stereo frame alone, and a mono frame. Each must write what the scalar
// arithmetic gives (the listen band over the wet signal, the clean input crossfaded to that,
// narrowed), guard a result that is not finite in single precision by the clean input, and keep
// the peak of what it wrote. A chain render seldom reaches the guard in every form at once; here
// every row is a case of its own.
#include "OutputStage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::chain;

namespace
{

struct Frame
{
    const char* name;
    float clean[2];
    double signal[2];
    double wetGain;
    double band[2];
    double listen;
    double mix;
};

const double kNan = std::numeric_limits<double>::quiet_NaN();

const Frame kFrames[] = {
    {"ordinary", {0.25f, -0.5f}, {0.3, -0.2}, 1.25, {0.01, -0.02}, 0.0, 1.0},
    {"half mixed, listening", {0.1f, 0.2f}, {-0.7, 0.9}, 0.8, {0.05, -0.05}, 1.0, 0.5},
    {"beyond single precision", {0.25f, -0.125f}, {1e39, -2e39}, 1.0, {0.0, 0.0}, 0.0, 1.0},
    {"not a number on the left", {0.3f, 0.4f}, {kNan, 0.1}, 1.0, {0.0, 0.0}, 0.3, 0.7},
    {"listen band beyond single precision", {-0.6f, 0.6f}, {0.1, 0.1}, 1.0, {1e300, 0.2}, 1.0, 1.0},
    {"dry", {0.75f, -0.75f}, {5.0, 5.0}, 2.0, {1.0, 1.0}, 0.5, 0.0},
    {"overflow under the wet gain", {0.5f, 0.5f}, {1e38, 1e38}, 10.0, {0.0, 0.0}, 0.0, 1.0},
};
constexpr uint32_t kFrameCount = sizeof kFrames / sizeof kFrames[0];
static_assert(kFrameCount % 2 == 1, "an odd frame after the pairs");

// The scalar arithmetic of one output sample, guarded.
float expected(float clean, double wet, double band, double listen, double mix)
{
    const double y = wet + (band - wet) * listen;
    const float out =
        static_cast<float>(static_cast<double>(clean) + (y - static_cast<double>(clean)) * mix);
    return std::isfinite(out) ? out : clean;
}

struct Stage
{
    std::unique_ptr<ChunkScratch> scratch = std::make_unique<ChunkScratch>();
    BlockState state{ChainState{}};
    std::vector<float> outL = std::vector<float>(kFrameCount, -99.0f);
    std::vector<float> outR = std::vector<float>(kFrameCount, -99.0f);
    BlockSettings settings{};

    explicit Stage(bool mono)
    {
        settings.mono = mono;
        settings.outL = outL.data();
        settings.outR = mono ? nullptr : outR.data();
        for (uint32_t k = 0; k < kFrameCount; ++k)
        {
            const Frame& f = kFrames[k];
            scratch->cleanL[k] = f.clean[0];
            scratch->cleanR[k] = f.clean[1];
            scratch->signal[k] = Pair{f.signal[0], f.signal[1]};
            scratch->wetGain[k] = f.wetGain;
            scratch->listenBand[k] = Pair{f.band[0], f.band[1]};
            scratch->listenShare[k] = f.listen;
            scratch->mixAmount[k] = f.mix;
            // Listen followers that stand still, so that a mono frame's band is the state's.
            scratch->listenHighStep[k] = 0.0;
            scratch->listenLowStep[k] = 0.0;
        }
    }
};

TEST(ChainOutputStage, StereoChunkWritesTheScalarArithmeticGuarded)
{
    Stage stage(false);
    outputStereoChunk(stage.state, stage.settings, *stage.scratch, 0, kFrameCount, true);
    float peak = 0.0f;
    for (uint32_t k = 0; k < kFrameCount; ++k)
    {
        const Frame& f = kFrames[k];
        SCOPED_TRACE(f.name);
        for (uint32_t c = 0; c < 2; ++c)
        {
            const float written = c == 0 ? stage.outL[k] : stage.outR[k];
            const float e =
                expected(f.clean[c], f.wetGain * f.signal[c], f.band[c], f.listen, f.mix);
            EXPECT_EQ(written, e) << "channel " << c;
            EXPECT_TRUE(std::isfinite(written)) << "channel " << c;
            peak = std::max(peak, std::fabs(e));
        }
    }
    EXPECT_EQ(stage.state.outPeak, peak);
}

// Shares at rest stand in the first slot for the whole chunk.
TEST(ChainOutputStage, StereoChunkAtRestTakesTheFirstSlotsShares)
{
    Stage stage(false);
    outputStereoChunk(stage.state, stage.settings, *stage.scratch, 0, kFrameCount, false);
    for (uint32_t k = 0; k < kFrameCount; ++k)
    {
        const Frame& f = kFrames[k];
        SCOPED_TRACE(f.name);
        for (uint32_t c = 0; c < 2; ++c)
            EXPECT_EQ(c == 0 ? stage.outL[k] : stage.outR[k],
                      expected(f.clean[c], f.wetGain * f.signal[c], f.band[c], kFrames[0].listen,
                               kFrames[0].mix))
                << "channel " << c;
    }
}

TEST(ChainOutputStage, MonoFrameWritesTheMidGuarded)
{
    Stage stage(true);
    float peak = 0.0f;
    for (uint32_t k = 0; k < kFrameCount; ++k)
    {
        const Frame& f = kFrames[k];
        SCOPED_TRACE(f.name);
        stage.state.listenHigh = Pair{f.band[0], 0.0};
        stage.state.listenLow = Pair{0.0, 0.0};
        outputMono(stage.state, stage.settings, *stage.scratch, k, k, f.wetGain, f.listen, f.mix);
        const double mid = (f.signal[0] + f.signal[1]) * 0.5;
        const float e = expected(f.clean[0], f.wetGain * mid, f.band[0], f.listen, f.mix);
        EXPECT_EQ(stage.outL[k], e);
        peak = std::max(peak, std::fabs(e));
    }
    EXPECT_EQ(stage.state.outPeak, peak);
    EXPECT_EQ(stage.outR[0], -99.0f) << "a mono frame writes output 0 alone";
}

} // namespace
