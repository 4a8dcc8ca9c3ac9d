// BS.1770 loudness: K-weighting coefficients, the public EBU minimum-requirement cases, gating,
// and a cross-check against libebur128.
#include "Signals.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <string>

namespace velmora::test
{
namespace
{

// Checks the loudness measurement at three depths: the designed filter coefficients, the gating
// histogram filled directly with block energies, and whole signals run through analyse to an
// integrated reading. The gating tests bypass the filters, so they can place a block exactly on a
// gate; the signal tests depend on filters, block timing and gates together. Expected readings
// come from published figures, from arithmetic on the signal or from libebur128. A meter has to go
// through designLoudnessFilters before blocks are added, and each test builds its own meters, so
// no state passes between them.
TEST(LoudnessFilters, CoefficientsAt48kMatchTheStandard)
{
    LoudnessMeter meter;
    designLoudnessFilters(meter, 48000.0);
    struct Row
    {
        const char* name;
        double actual;
        double expected;
    };
    // The first index is the channel, the second the stage: shelf at 0, high-pass at 1.
    const BiquadSection& shelf = meter.filters[0][0];
    const BiquadSection& highPass = meter.filters[0][1];
    // The expected values carry 14 decimals, so the tolerance allows only a few units in the last
    // place.
    for (const Row& r :
         {Row{"shelf b0", shelf.b0, 1.53512485958697}, Row{"shelf b1", shelf.b1, -2.69169618940638},
          Row{"shelf b2", shelf.b2, 1.19839281085285}, Row{"shelf a1", shelf.a1, -1.69065929318241},
          Row{"shelf a2", shelf.a2, 0.73248077421585}, Row{"high-pass b0", highPass.b0, 1.0},
          Row{"high-pass b1", highPass.b1, -2.0}, Row{"high-pass b2", highPass.b2, 1.0},
          Row{"high-pass a1", highPass.a1, -1.99004745483398},
          Row{"high-pass a2", highPass.a2, 0.99007225036621}})
        EXPECT_NEAR(r.actual, r.expected, 5e-14) << r.name;

    // Both channels get the same filters, and the block length follows the rate.
    EXPECT_EQ(meter.filters[1][0].b0, shelf.b0);
    EXPECT_EQ(meter.filters[1][1].a2, highPass.a2);
    // A sub-block lasts 100 ms: 48000 / 10 = 4800 frames, and 4410 after the same meter is
    // designed again for 44.1 kHz.
    EXPECT_EQ(meter.blockLength, 4800u);
    designLoudnessFilters(meter, 44100.0);
    EXPECT_EQ(meter.blockLength, 4410u);
}

struct Segment
{
    double dbfs;
    double seconds;
};

struct LoudnessCase
{
    const char* name;
    std::vector<Segment> segments;
    double expectedLufs;
};

// EBU Tech 3341 minimum requirements, cases 1 to 5: 1 kHz stereo sines at 48 kHz.
TEST(LoudnessIntegrated, EbuTech3341Cases)
{
    // A stereo sine reads its peak level in LUFS, since two channels of half the squared peak add
    // up to the whole. In case 3 the ungated mean is about -24.2, which puts the relative gate
    // near -34.2 and drops the -36 parts. In case 4 the -72 parts already fail the absolute gate.
    // In case 5 everything counts, and the 20.1 s at -20 lift the mean to -23.0.
    const LoudnessCase cases[] = {
        {"case 1", {{-23, 20}}, -23.0},
        {"case 2", {{-33, 20}}, -33.0},
        {"case 3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
        {"case 4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
        {"case 5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
    };
    for (const LoudnessCase& c : cases)
    {
        Stereo s;
        for (const Segment& seg : c.segments)
            appendSine(s, 1000.0, dbToAmplitude(seg.dbfs), dbToAmplitude(seg.dbfs), seg.seconds);
        EXPECT_NEAR(analyse(s).integratedLufs, c.expectedLufs, 0.1) << c.name;
    }
}

TEST(LoudnessIntegrated, SineLevelsAndModes)
{
    Stereo leftOnly, both;
    appendSine(leftOnly, 997.0, 1.0, 0.0, 5.0);
    appendSine(both, 997.0, 1.0, 1.0, 5.0);
    // A full-scale sine has mean square 0.5, hence -3.01 for one channel; two channels sum to 1.0,
    // hence 0.
    EXPECT_NEAR(analyse(leftOnly).integratedLufs, -3.01, 0.01);
    EXPECT_NEAR(analyse(both).integratedLufs, 0.00, 0.01);
    // Mono mode weights channel 0 only: the same mono material reads 3.01 LU lower.
    EXPECT_NEAR(analyse(both, 1).integratedLufs, analyse(both, 2).integratedLufs - 3.0103, 0.001);
}

TEST(LoudnessIntegrated, NothingPastTheGatesReadsMinus90)
{
    // 390 ms is too short for a single 400 ms gating block, while the -80 signal completes blocks
    // that all lie under the absolute gate.
    Stereo short390ms, quiet;
    appendSine(short390ms, 1000.0, 1.0, 1.0, 0.39);
    appendSine(quiet, 1000.0, dbToAmplitude(-80), dbToAmplitude(-80), 3.0);
    EXPECT_EQ(analyse(short390ms).integratedLufs, -90.0f);
    const AnalysisSnapshot q = analyse(quiet);
    EXPECT_EQ(q.integratedLufs, -90.0f);
    // The RMS is not gated: -80 dBFS peak less 3.01 dB gives -83, so the signal did arrive and
    // only the gate kept it out of the loudness.
    EXPECT_NEAR(q.rmsDbfs, -83.0f, 0.1);
}

// Inverts the BS.1770 formula, loudness = -0.691 + 10 log10(energy), so that tests can ask for a
// block by its loudness.
double energyFor(double lufs)
{
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

TEST(LoudnessGating, AbsoluteGateAtMinus70)
{
    // The quietest block energy that passes the gate, found by stepping down one ulp at a time.
    double z = energyFor(-70.0);
    // Rounding may leave the starting energy just under the gate, so climb until it passes;
    // otherwise the downward search would stop at once on a failing value.
    while (gatingBlockLoudness(z) < -70.0)
        z = std::nextafter(z, 1.0);
    while (gatingBlockLoudness(std::nextafter(z, 0.0)) >= -70.0)
        z = std::nextafter(z, 0.0);

    LoudnessMeter meter;
    designLoudnessFilters(meter, 48000.0);
    addGatingBlock(meter.gating, z);
    // A block exactly at -70 passes and lands in bin 200.
    EXPECT_EQ(meter.gating.count[200], 1u);
    addGatingBlock(meter.gating, std::nextafter(z, 0.0));
    addGatingBlock(meter.gating, energyFor(-70.01));
    // Summing over all bins shows that the two quieter blocks were dropped, not filed in some
    // other bin.
    uint64_t recorded = 0;
    for (const uint64_t count : meter.gating.count)
        recorded += count;
    EXPECT_EQ(recorded, 1u);
    EXPECT_NEAR(integratedLoudness(meter.gating), -70.0, 1e-9);

    // Anything louder than the top bin is kept in it.
    addGatingBlock(meter.gating, energyFor(+30.0));
    EXPECT_EQ(meter.gating.count[1000], 1u);
}

TEST(LoudnessGating, RelativeGateWorksOnWholeBins)
{
    struct Row
    {
        const char* name;
        double quietLufs;
        double expected;
    };
    // The relative gate sits 10 LU under the mean of the blocks that pass the absolute gate. With
    // -31 that mean is about -22.7 and the gate -32.7, so both levels count; with -40 the gate is
    // near -33 and only the -20 blocks remain.
    for (const Row& r : {Row{"-20 and -31 both count", -31.0,
                             10.0 * std::log10(0.5 * (energyFor(-20) + energyFor(-31))) - 0.691},
                         Row{"-20 and -40: quiet gated out", -40.0, -20.0}})
    {
        LoudnessMeter meter;
        designLoudnessFilters(meter, 48000.0);
        for (int i = 0; i < 50; ++i)
        {
            addGatingBlock(meter.gating, energyFor(-20.0));
            addGatingBlock(meter.gating, energyFor(r.quietLufs));
        }
        EXPECT_NEAR(integratedLoudness(meter.gating), r.expected, 1e-6) << r.name;
    }
}

// libebur128 in integrated mode over the same material.
double referenceLoudness(const Stereo& s, int mode)
{
    const unsigned channels = mode == 1 ? 1u : 2u;
    ebur128_state* state = ebur128_init(channels, unsigned(s.rate), EBUR128_MODE_I);
    if (channels == 2)
        ebur128_add_frames_float(state, s.samples.data(), s.frames());
    else
    {
        // The reference is set up for one channel and expects packed samples, so the left ones are
        // copied out; this matches mono mode, which weights channel 0 only.
        std::vector<float> left(s.frames());
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = s.samples[2 * i];
        ebur128_add_frames_float(state, left.data(), left.size());
    }
    double lufs = 0.0;
    ebur128_loudness_global(state, &lufs);
    ebur128_destroy(&state);
    return lufs;
}

TEST(LoudnessIntegrated, AgreesWithLibebur128)
{
    struct Row
    {
        std::string name;
        Stereo signal;
        int mode;
    };
    std::vector<Row> rows;
    auto add = [&rows](std::string name, double rate, int mode, auto fill)
    {
        Row r{std::move(name), Stereo{}, mode};
        // The rate must be set before fill runs, because the append functions turn seconds into
        // frames with it: 8 s at 44.1 kHz is 352800 frames, not the 384000 of the default rate.
        r.signal.rate = rate;
        fill(r.signal);
        rows.push_back(std::move(r));
    };
    add("1 kHz sine -20 dBFS, 44.1 kHz", 44100, 2,
        [](Stereo& s) { appendSine(s, 1000, 0.1, 0.1, 8); });
    add("60 Hz sine left, 10 kHz right, 96 kHz", 96000, 2,
        [](Stereo& s)
        {
            appendSine(s, 60, 0.5, 0.0, 4);
            appendSine(s, 10000, 0.0, 0.3, 4);
        });
    add("white noise, 48 kHz", 48000, 2, [](Stereo& s) { appendNoise(s, 0.3, 8, 1); });
    add("mix-like noise, 44.1 kHz", 44100, 2, [](Stereo& s) { appendMixLikeNoise(s, 8, 2); });
    add("bursts loud and quiet, 48 kHz", 48000, 2,
        [](Stereo& s)
        {
            for (int i = 0; i < 5; ++i)
            {
                // The two levels are about 44 dB apart, so the quiet stretches fall to the
                // relative gate while blocks straddling a change mix both. The seeds differ per
                // burst, so no noise repeats.
                appendNoise(s, 0.5, 0.7, 10 + i);
                appendNoise(s, 0.003, 1.3, 20 + i);
            }
        });
    add("bursts with silence, 96 kHz", 96000, 2,
        [](Stereo& s)
        {
            for (int i = 0; i < 4; ++i)
            {
                appendSine(s, 3000, 0.2, 0.1, 0.5);
                // Zero amplitude appends true silence, which the absolute gate drops; blocks
                // overlapping a tone's edge hold only part of its energy.
                appendSine(s, 3000, 0.0, 0.0, 1.0);
            }
        });
    add("mono mode, mix-like noise, 48 kHz", 48000, 1,
        [](Stereo& s) { appendMixLikeNoise(s, 6, 3); });

    for (const Row& r : rows)
        EXPECT_NEAR(analyse(r.signal, r.mode).integratedLufs, referenceLoudness(r.signal, r.mode),
                    0.1)
            << r.name;
}

} // namespace
} // namespace velmora::test
