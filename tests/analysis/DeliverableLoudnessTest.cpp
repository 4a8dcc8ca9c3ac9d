// The whole-file deliverable figures: the EBU Tech 3341 and Tech 3342 cases synthesised here,
// integrated loudness against the snapshot's, block-size invariance, and libebur128 polled at
// the same instants as a cross-check on programme-like material.
#include "DeliverableLoudness.hpp"
#include "Signals.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace velmora::test
{
namespace
{

DeliverableLoudness measure(const Stereo& s, int mode = 2, size_t chunk = 0)
{
    const auto meter = std::make_unique<DeliverableMeter>();
    meter->reset(uint32_t(s.rate), mode);
    if (chunk == 0)
        chunk = std::max<size_t>(s.frames(), 1);
    for (size_t done = 0; done < s.frames(); done += chunk)
        meter->process(s.samples.data() + 2 * done, std::min(chunk, s.frames() - done));
    return meter->result();
}

void appendSilence(Stereo& s, double seconds)
{
    appendSine(s, 1000.0, 0.0, 0.0, seconds);
}

// A sine of amplitude `amp` whose samples fall at `phaseDeg` plus whole steps, for the
// true-peak cases. It fades in and out over 50 ms (a raised cosine): an abrupt start is a step
// that any band-limited interpolation rings on, above the sine's own peak.
void appendPhasedSine(Stereo& s, double freqHz, double amp, double phaseDeg, double seconds)
{
    const auto count = size_t(std::llround(seconds * s.rate));
    const auto fade = size_t(0.05 * s.rate);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t edge = std::min(i, count - 1 - i);
        const double envelope =
            edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(kTwoPi * 0.5 * double(edge) / double(fade));
        const double v = amp * envelope *
                         std::sin(kTwoPi * freqHz * double(i) / s.rate + phaseDeg * kTwoPi / 360.0);
        s.append(float(v), float(v));
    }
}

enum class Figure
{
    Integrated,
    Momentary,
    ShortTerm,
    Range,
    TruePeak
};

float figureOf(const DeliverableLoudness& d, Figure f)
{
    switch (f)
    {
    case Figure::Integrated:
        return d.integratedLufs;
    case Figure::Momentary:
        return d.momentaryMaxLufs;
    case Figure::ShortTerm:
        return d.shortTermMaxLufs;
    case Figure::Range:
        return d.loudnessRangeLu;
    case Figure::TruePeak:
        return d.truePeakDbtp;
    }
    return 0.0f;
}

struct StandardCase
{
    std::string name;
    std::function<Stereo()> signal;
    Figure figure;
    double expected;
    double below; // tolerance under the expected value
    double above; // tolerance over it
};

Stereo sineSegments(std::vector<std::pair<double, double>> levelsAndSeconds, double rate = 48000.0)
{
    Stereo s;
    s.rate = rate;
    for (const auto& [dbfs, seconds] : levelsAndSeconds)
        appendSine(s, 1000.0, dbToAmplitude(dbfs), dbToAmplitude(dbfs), seconds);
    return s;
}

// A 1 kHz burst at -23 dBFS of `burstSeconds`, starting `offsetSeconds` after the start, then
// silence: its maximum must be found whatever its alignment with the meter's steps.
Stereo burst(double offsetSeconds, double burstSeconds)
{
    Stereo s;
    appendSilence(s, offsetSeconds);
    appendSine(s, 1000.0, dbToAmplitude(-23.0), dbToAmplitude(-23.0), burstSeconds);
    appendSilence(s, 1.0);
    return s;
}

Stereo alternating(double loudSeconds, double quietSeconds, int repeats)
{
    Stereo s;
    for (int k = 0; k < repeats; ++k)
    {
        appendSine(s, 1000.0, dbToAmplitude(-20.0), dbToAmplitude(-20.0), loudSeconds);
        appendSine(s, 1000.0, dbToAmplitude(-30.0), dbToAmplitude(-30.0), quietSeconds);
    }
    return s;
}

std::vector<StandardCase> standardCases()
{
    std::vector<StandardCase> cases = {
        // EBU Tech 3341, 1 kHz stereo sines at 48 kHz: M, S and I within +-0.1 LU.
        {"3341 case 1 I",
         [] {
             return sineSegments({{-23, 20}});
         },
         Figure::Integrated, -23, 0.1, 0.1},
        {"3341 case 1 M",
         [] {
             return sineSegments({{-23, 20}});
         },
         Figure::Momentary, -23, 0.1, 0.1},
        {"3341 case 1 S",
         [] {
             return sineSegments({{-23, 20}});
         },
         Figure::ShortTerm, -23, 0.1, 0.1},
        {"3341 case 2 I",
         [] {
             return sineSegments({{-33, 20}});
         },
         Figure::Integrated, -33, 0.1, 0.1},
        {"3341 case 2 M",
         [] {
             return sineSegments({{-33, 20}});
         },
         Figure::Momentary, -33, 0.1, 0.1},
        {"3341 case 2 S",
         [] {
             return sineSegments({{-33, 20}});
         },
         Figure::ShortTerm, -33, 0.1, 0.1},
        {"3341 case 3 I",
         [] {
             return sineSegments({{-36, 10}, {-23, 60}, {-36, 10}});
         },
         Figure::Integrated, -23, 0.1, 0.1},
        {"3341 case 4 I",
         [] {
             return sineSegments({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}});
         },
         Figure::Integrated, -23, 0.1, 0.1},
        {"3341 case 5 I",
         [] {
             return sineSegments({{-26, 20}, {-20, 20.1}, {-26, 20}});
         },
         Figure::Integrated, -23, 0.1, 0.1},
        // Case 9: 1.34 s at -20 dBFS and 1.66 s at -30 dBFS, five times: S reads -23 throughout.
        {"3341 case 9 S", [] { return alternating(1.34, 1.66, 5); }, Figure::ShortTerm, -23, 0.1,
         0.1},
        // Case 12: 0.18 s at -20 dBFS and 0.22 s at -30 dBFS: M reads -23 throughout.
        {"3341 case 12 M", [] { return alternating(0.18, 0.22, 25); }, Figure::Momentary, -23, 0.1,
         0.1},
        // True peak (cases 15 to 19): sines of 0 to 180 degrees of starting phase; +0.2 / -0.4 dB.
        {"3341 case 15 TP",
         []
         {
             Stereo s;
             appendPhasedSine(s, 12000, 0.5, 0, 5);
             return s;
         },
         Figure::TruePeak, -6.0, 0.4, 0.2},
        {"3341 case 16 TP",
         []
         {
             Stereo s;
             appendPhasedSine(s, 12000, 0.5, 45, 5);
             return s;
         },
         Figure::TruePeak, -6.0, 0.4, 0.2},
        {"3341 case 17 TP",
         []
         {
             Stereo s;
             appendPhasedSine(s, 8000, 0.5, 60, 5);
             return s;
         },
         Figure::TruePeak, -6.0, 0.4, 0.2},
        {"3341 case 18 TP",
         []
         {
             Stereo s;
             appendPhasedSine(s, 6000, 0.5, 67.5, 5);
             return s;
         },
         Figure::TruePeak, -6.0, 0.4, 0.2},
        {"3341 case 19 TP",
         []
         {
             Stereo s;
             appendPhasedSine(s, 12000, dbToAmplitude(3.0), 45, 5);
             return s;
         },
         Figure::TruePeak, 3.0, 0.4, 0.2},
        // From 96 kHz the oversampling is twofold: a quarter of the rate at 45 degrees still reads.
        {"96 kHz TP 45 degrees",
         []
         {
             Stereo s;
             s.rate = 96000;
             appendPhasedSine(s, 24000, 0.5, 45, 5);
             return s;
         },
         Figure::TruePeak, -6.0, 0.4, 0.2},
        {"96 kHz TP 12 kHz",
         []
         {
             Stereo s;
             s.rate = 96000;
             appendPhasedSine(s, 12000, 0.5, 22.5, 5);
             return s;
         },
         Figure::TruePeak, -6.0, 0.4, 0.2},
        {"44.1 kHz TP 11025 Hz 45 degrees",
         []
         {
             Stereo s;
             s.rate = 44100;
             appendPhasedSine(s, 11025, 0.5, 45, 5);
             return s;
         },
         Figure::TruePeak, -6.0, 0.4, 0.2},
        // EBU Tech 3342, 1 kHz stereo sines: the range within +-1 LU.
        {"3342 case 1 LRA",
         [] {
             return sineSegments({{-20, 20}, {-30, 20}});
         },
         Figure::Range, 10, 1, 1},
        {"3342 case 2 LRA",
         [] {
             return sineSegments({{-20, 20}, {-15, 20}});
         },
         Figure::Range, 5, 1, 1},
        {"3342 case 3 LRA",
         [] {
             return sineSegments({{-40, 20}, {-20, 20}});
         },
         Figure::Range, 20, 1, 1},
        {"3342 case 4 LRA",
         [] {
             return sineSegments({{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}});
         },
         Figure::Range, 15, 1, 1},
    };
    // Cases 10 and 11: a 3 s (S) or 0.4 s (M) burst at every alignment with the meter's steps.
    for (int k = 0; k < 10; ++k)
    {
        const double offset = 0.5 + 0.0137 * k;
        cases.push_back({"3341 case 10 S, offset " + std::to_string(offset),
                         [offset] { return burst(offset, 3.0); }, Figure::ShortTerm, -23, 0.1,
                         0.1});
        cases.push_back({"3341 case 11 M, offset " + std::to_string(offset),
                         [offset] { return burst(offset, 0.4); }, Figure::Momentary, -23, 0.1,
                         0.1});
    }
    return cases;
}

TEST(DeliverableLoudness, EbuTech3341And3342Cases)
{
    for (const StandardCase& c : standardCases())
    {
        const double measured = figureOf(measure(c.signal()), c.figure);
        EXPECT_GE(measured, c.expected - c.below) << c.name;
        EXPECT_LE(measured, c.expected + c.above) << c.name;
        std::printf("%-36s expected %+7.2f  measured %+8.3f\n", c.name.c_str(), c.expected,
                    measured);
    }
}

// Programme-like material: mix-like noise whose level moves in sections, with a tone and loud
// transients riding on it.
Stereo programme(double rate, uint32_t seed)
{
    Stereo s;
    s.rate = rate;
    const double gainsDb[] = {-6, -14, -3, -20, -9, 0, -12};
    Stereo section;
    section.rate = rate;
    for (size_t k = 0; k < 7; ++k)
    {
        section.samples.clear();
        appendMixLikeNoise(section, 4.0 + double(k % 3), seed + uint32_t(k));
        const double g = dbToAmplitude(gainsDb[k]);
        for (size_t i = 0; i < section.frames(); ++i)
        {
            const double t = double(i) / rate;
            const double tone = 0.05 * std::sin(kTwoPi * 3000.0 * t);
            // A click every half second, the kind of edge that overshoots between samples.
            const double click = (i % size_t(rate / 2)) < 3 ? 0.6 * g : 0.0;
            s.append(float(g * section.samples[2 * i] + tone + click),
                     float(g * section.samples[2 * i + 1] - tone - click));
        }
    }
    return s;
}

struct Reference
{
    double integrated = 0.0, range = 0.0, momentaryMax = -HUGE_VAL, shortTermMax = -HUGE_VAL,
           truePeakDb = 0.0;
};

// libebur128 fed 10 ms at a time and polled after each: momentary every 10 ms, short-term every
// 100 ms, the instants at which the meter under test takes its values.
Reference libebur128Figures(const Stereo& s)
{
    ebur128_state* st = ebur128_init(2, unsigned(s.rate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M |
                                         EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    Reference r;
    const auto rate = uint64_t(s.rate);
    uint64_t done = 0;
    for (uint64_t slice = 0;; ++slice)
    {
        const uint64_t end = (slice + 1) * rate / 100;
        if (end > s.frames())
            break;
        ebur128_add_frames_float(st, s.samples.data() + 2 * done, size_t(end - done));
        done = end;
        double value = 0.0;
        ebur128_loudness_momentary(st, &value);
        r.momentaryMax = std::max(r.momentaryMax, value);
        if ((slice + 1) % 10 == 0)
        {
            ebur128_loudness_shortterm(st, &value);
            r.shortTermMax = std::max(r.shortTermMax, value);
        }
    }
    ebur128_add_frames_float(st, s.samples.data() + 2 * done, size_t(s.frames() - done));
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    double peak = 0.0, left = 0.0, right = 0.0;
    ebur128_true_peak(st, 0, &left);
    ebur128_true_peak(st, 1, &right);
    peak = std::max(left, right);
    r.truePeakDb = 20.0 * std::log10(peak);
    ebur128_destroy(&st);
    return r;
}

TEST(DeliverableLoudness, AgreesWithLibebur128OnProgrammeMaterial)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        const Stereo s = programme(rate, 7);
        const DeliverableLoudness ours = measure(s, 2, 4096);
        const Reference theirs = libebur128Figures(s);
        const std::string at = std::to_string(int(rate)) + " Hz";
        EXPECT_NEAR(ours.integratedLufs, theirs.integrated, 0.01) << at;
        EXPECT_NEAR(ours.momentaryMaxLufs, theirs.momentaryMax, 0.05) << at;
        EXPECT_NEAR(ours.shortTermMaxLufs, theirs.shortTermMax, 0.05) << at;
        EXPECT_NEAR(ours.truePeakDbtp, theirs.truePeakDb, 0.2) << at;
        // Ours takes the short-term values for the range ten times a second, libebur128 once.
        EXPECT_NEAR(ours.loudnessRangeLu, theirs.range, 0.5) << at;
        std::printf("%s: I %+.4f (%+.4f)  M %+.4f (%+.4f)  S %+.4f (%+.4f)  TP %+.3f (%+.3f)  "
                    "LRA %.3f (%.3f)\n",
                    at.c_str(), ours.integratedLufs,
                    double(ours.integratedLufs) - theirs.integrated, ours.momentaryMaxLufs,
                    double(ours.momentaryMaxLufs) - theirs.momentaryMax, ours.shortTermMaxLufs,
                    double(ours.shortTermMaxLufs) - theirs.shortTermMax, ours.truePeakDbtp,
                    double(ours.truePeakDbtp) - theirs.truePeakDb, ours.loudnessRangeLu,
                    double(ours.loudnessRangeLu) - theirs.range);
    }
}

TEST(DeliverableLoudness, IntegratedIsTheSnapshotsToTheBit)
{
    for (const double rate : {22050.0, 44100.0, 48000.0})
        for (const int mode : {1, 2})
        {
            const Stereo s = programme(rate, 11);
            const auto acc = makeAccumulator(rate);
            analyzeFrames(*acc, mode, s.samples.data(), s.frames());
            const AnalysisSnapshot snapshot = buildSnapshot(*acc);
            const DeliverableLoudness d = measure(s, mode, 1000);
            EXPECT_EQ(d.integratedLufs, snapshot.integratedLufs) << rate << " Hz, mode " << mode;
            EXPECT_EQ(d.samplePeakDbfs, snapshot.samplePeakDbfs) << rate << " Hz, mode " << mode;
            EXPECT_FLOAT_EQ(d.seconds, snapshot.seconds);
        }
}

TEST(DeliverableLoudness, SameFiguresWhateverTheBlockSize)
{
    Stereo s = programme(44100.0, 3);
    s.samples.resize(2 * 44100 * 9); // sections end mid-slice
    const DeliverableLoudness whole = measure(s);
    for (const size_t chunk : {1, 7, 64, 4096})
    {
        const DeliverableLoudness d = measure(s, 2, chunk);
        EXPECT_EQ(d.integratedLufs, whole.integratedLufs) << chunk;
        EXPECT_EQ(d.loudnessRangeLu, whole.loudnessRangeLu) << chunk;
        EXPECT_EQ(d.momentaryMaxLufs, whole.momentaryMaxLufs) << chunk;
        EXPECT_EQ(d.shortTermMaxLufs, whole.shortTermMaxLufs) << chunk;
        EXPECT_EQ(d.truePeakDbtp, whole.truePeakDbtp) << chunk;
        EXPECT_EQ(d.samplePeakDbfs, whole.samplePeakDbfs) << chunk;
    }
}

TEST(DeliverableLoudness, SilenceAndNonFiniteSamples)
{
    Stereo s;
    appendSilence(s, 5.0);
    s.samples[1000] = std::nanf("");
    s.samples[1001] = HUGE_VALF;
    const DeliverableLoudness d = measure(s);
    EXPECT_EQ(d.integratedLufs, kLevelFloorDb);
    EXPECT_EQ(d.momentaryMaxLufs, kLevelFloorDb);
    EXPECT_EQ(d.shortTermMaxLufs, kLevelFloorDb);
    EXPECT_NEAR(d.truePeakDbtp, kLevelFloorDb, 1e-3);
    EXPECT_EQ(d.loudnessRangeLu, 0.0f);
    EXPECT_FLOAT_EQ(d.seconds, 5.0f);

    // A track measured from an offset covers only that stretch.
    ReferenceTrack track;
    track.sampleRate = 48000;
    track.channels = 2;
    Stereo loud = sineSegments({{-40, 5}, {-10, 5}});
    track.samples = loud.samples;
    const DeliverableLoudness tail = measureTrack(track, 2, 5 * 48000, 10 * 48000);
    EXPECT_NEAR(tail.integratedLufs, -10.0, 0.1);
    EXPECT_NEAR(tail.loudnessRangeLu, 0.0, 0.1);
    EXPECT_FLOAT_EQ(tail.seconds, 5.0f);
    EXPECT_NEAR(tail.plrDb, tail.truePeakDbtp - tail.integratedLufs, 1e-6);
}

} // namespace
} // namespace velmora::test
