// The chain against a naive rendering of the same arithmetic: every coefficient, power of ten,
// logarithm and tanh recomputed at every sample, every parameter smoothed at every sample, the
// filters redesigned every 32 samples, peaks converted to dB per sample. The chain's shortcuts
// (cached gains, skipped logarithms outside their limits, settled smoothing, linear peaks) and
// its batches, whichever instruction set runs them, must not change a single bit of the output or
// the meters. The naive rendering calls the product's scalar functions one value at a time.
#include "Bells.hpp"
#include "ChainTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

using namespace velmora;
using namespace velmora::test;

namespace
{

// Coefficients as designed; the per-sample step is SvfBell's own, which the chain runs on all four
// sections at once.
struct Bell : chain::SvfBell
{
    // The gain arrives in plain dB and is divided by 40 here, so A is the square root of the
    // linear gain: -6 dB gives A = 0.708 and A * A = 0.501. Only the five coefficients are
    // assigned, so a redesign in mid-signal leaves the filter's running state alone.
    void design(double f, double q, double gainDb40Exponent, double fs)
    {
        const double A = maths::exp10(gainDb40Exponent / 40.0);
        const double g = maths::tan(f * kPi / fs);
        k = 1.0 / (q * A);
        a1 = 1.0 / ((k + g) * g + 1.0);
        a2 = g * a1;
        a3 = g * a2;
        // At 0 dB A is 1 and m1 is 0; a cut makes it negative.
        m1 = (A * A - 1.0) * k;
    }

    double step(double x) { return process(x); }
};

float dB(float x)
{
    // The floor is -90 dB, so silence gives a finite figure instead of minus infinity.
    return 20.0f * maths::log10f(std::max(std::fabs(x), 3.16228e-5f));
}
// Pole of a one-pole follower that closes all but 1/e of a step in T seconds.
double poleT(double T, double fs)
{
    return maths::exp(-1.0 / (T * fs));
}
// Pole of a one-pole lowpass with its corner at f: 130 Hz at 48 kHz gives about 0.983.
double poleF(double f, double fs)
{
    return maths::exp(-2.0 * kPi * f / fs);
}
void follow(double& s, double in, double p)
{
    // The order of operations is part of the test: s * p + in * (1 - p) is equal on paper but
    // rounds differently, and the renders are compared by bits.
    s = s + (in - s) * (1.0 - p);
}
// Takes pole a while the input is above the state and pole r otherwise, so a short attack can go
// with a long release.
void peak(double& s, double in, double a, double r)
{
    s = s + (in - s) * (1.0 - (in > s ? a : r));
}

// Set target first, then call reset once, then block for consecutive stretches of input. State
// carries over from block to block; the meters only grow, so the caller clears them before each
// block.
struct NaiveChain
{
    double fs = 48000;
    // target holds the values as set, sm the smoothed ones. Most amounts are read from sm, while
    // the switches for match, bypass, before and listen are read from target and get ramps of
    // their own.
    ParameterSet target{}, sm{};
    Bell res[2], pres[2];
    double listenLow[2]{}, listenHigh[2]{};
    float listenAmount = 0;
    // The length is a power of two so that a mask can wrap the index. The longest tap, 0.053 s, is
    // 5088 samples at 96 kHz and fits well within it.
    std::vector<float> line[2] = {std::vector<float>(32768, 0.0f), std::vector<float>(32768, 0.0f)};
    uint32_t pos = 0, counter = 0, taps[4]{};
    double lowSplit[2]{}, highSplit[2]{};
    double fullPow = 0, lowPow = 0, sib = 0, level = 0, glueEnv = 0, fast = 0, slow = 0;
    double glueCut = 0, essCut = 0, lowCut = 0, inPow = 0, outPow = 0, matchGain = 1;
    uint64_t matchSamples = 0;
    // wet starts at 0, so a render begins as the clean input and fades to the processed signal.
    float wet = 0, before = 0;
    BlockMeters meters;

    // Copying target into sm starts the render with no glide. Filters, delay lines and followers
    // are not cleared here, so each render needs a new object.
    void reset(double rate)
    {
        fs = rate;
        sm = target;
        const double sec[4] = {0.013, 0.023, 0.037, 0.053};
        // The cast truncates: at 44.1 kHz the taps are 573, 1014, 1631 and 2337 samples.
        for (int t = 0; t < 4; ++t)
            taps[t] = static_cast<uint32_t>(sec[t] * fs);
        design();
    }

    void design()
    {
        const double I = static_cast<double>(sm[kParamIntensity]) * 0.01;
        // The role is smoothed like any other parameter, so this window picks out 2 from a gliding
        // value, and a glide from 0 to 5 passes through it for a while.
        const bool backing = sm[kParamRole] > 1.5f && sm[kParamRole] < 2.5f;
        // Both centre frequencies stay at or below 0.42 of the sample rate, short of the half
        // where the tangent in the bell design blows up.
        const double L = 0.42 * fs;
        const double resF = std::max(std::min(static_cast<double>(sm[kParamResHz]), L), 20.0);
        const double presF = std::max(std::min(backing ? 2800.0 : 3200.0, L), 20.0);
        // Full presence at full intensity is 2.5 dB, a boost for most roles and a cut for backing.
        const double presDb =
            (backing ? -1.0 : 1.0) * static_cast<double>(sm[kParamPresence]) * 0.025 * I;
        // Both channels get equal coefficients but keep separate filter states.
        for (int c = 0; c < 2; ++c)
        {
            res[c].design(resF, 2.8, -static_cast<double>(sm[kParamResonance]) * I, fs);
            pres[c].design(presF, 0.75, presDb, fs);
        }
    }

    // In mono, in[1] is not read and out[1] is not written. The counters live in the object, so
    // where a block ends does not change the arithmetic.
    void block(const float* const* in, float* const* out, uint32_t frames, bool mono)
    {
        // Share of the remaining distance covered per sample with a 20 ms time constant, about
        // 0.00104 at 48 kHz. Parameters, match gain, before and listen all use it.
        const double g = 1.0 - maths::exp(-1.0 / (0.02 * fs));
        for (uint32_t i = 0; i < frames; ++i)
        {
            for (uint32_t p = 0; p < 20; ++p)
            {
                const float d = target[p] - sm[p];
                // Narrowing to single precision ends the glide: a step below half a unit in the
                // last place changes nothing. Rising to 100 at 48 kHz, the value stands still
                // about 0.0037 short of it.
                sm[p] = static_cast<float>(static_cast<double>(sm[p]) + static_cast<double>(d) * g);
            }
            // The count runs across blocks, so redesigns fall on samples 0, 32, 64 of the whole
            // render, and they use the values smoothed for this very sample.
            if (counter % 32 == 0)
                design();
            ++counter;
            const double I = static_cast<double>(sm[kParamIntensity]) * 0.01;
            const float gIn = maths::exp10f(sm[kParamInput] / 20.0f);

            // Samples that are not finite become 0 and the rest are held within ±32, so one bad
            // sample cannot lodge in the recursive filters.
            auto clean = [](float x)
            { return std::isfinite(x) ? std::min(std::max(x, -32.0f), 32.0f) : 0.0f; };
            const float xl = clean(in[0][i]);
            // The product is rounded to single before widening; multiplying in double would keep
            // extra bits and part from the chain.
            const double sL = static_cast<double>(static_cast<float>(xl * gIn));
            // The input meter reads the sample before the input gain.
            meters.inPeakDb = std::max(meters.inPeakDb, dB(xl));
            follow(lowSplit[0], sL, poleF(130, fs));
            follow(highSplit[0], sL, poleF(std::min(0.3 * fs, 5200.0), fs));
            // Mono feeds the left sample to both sides, so the stereo arithmetic below runs
            // unchanged with no side signal.
            const float xr = clean(mono ? in[0][i] : in[1][i]);
            const double sR = static_cast<double>(static_cast<float>(xr * gIn));
            meters.inPeakDb = std::max(meters.inPeakDb, dB(xr));
            follow(lowSplit[1], sR, poleF(130, fs));
            follow(highSplit[1], sR, poleF(std::min(0.3 * fs, 5200.0), fs));
            follow(fullPow, 0.5 * (sL * sL + sR * sR), poleT(0.12, fs));

            // highSplit is a lowpass; taking it from the input leaves the highs.
            const double hi[2] = {sL - highSplit[0], sR - highSplit[1]};
            const double hiPeak = std::max(std::fabs(hi[0]), std::fabs(hi[1]));
            const double fullPeak = std::max(std::fabs(sL), std::fabs(sR));
            follow(lowPow, 0.5 * (lowSplit[0] * lowSplit[0] + lowSplit[1] * lowSplit[1]),
                   poleT(0.12, fs));
            double lowTarget = 0;
            // Near silence the ratio is not formed, which avoids 0 / 0; the target stays 0 and the
            // cut releases.
            if (fullPow > 1e-10)
            {
                // 12 dB per unit of low-frequency share above 0.38, capped at 4 dB: a share of
                // 0.55 asks for 2.04 dB, and the cap is reached at about 0.713.
                float e = static_cast<float>((lowPow / fullPow - 0.38) * 12);
                e = std::max(std::min(e, 4.0f), 0.0f);
                lowTarget = static_cast<double>(e * sm[kParamLow]) * 0.01 * I;
            }
            peak(sib, hiPeak, poleT(0.001, fs), poleT(0.07, fs));
            follow(level, fullPeak, poleT(0.04, fs));
            float q = dB(static_cast<float>(sib)) + 32.0f;
            // Share of highs in the level, mapped from 0.18..0.63 to 0..1; the small constant
            // keeps the division defined in silence. The cut needs both terms: a loudness q of 6
            // dB and an r of 0.5 at 40 % give 1.2 dB.
            float r = static_cast<float>((sib / (level + 1e-8) - 0.18) / 0.45);
            r = std::max(std::min(r, 1.0f), 0.0f);
            q = std::max(std::min(q, 12.0f), 0.0f);
            const double essTarget = static_cast<double>(q * r * sm[kParamEss]) * 0.01 * I;
            peak(essCut, essTarget, poleT(0.002, fs), poleT(0.09, fs));
            peak(lowCut, lowTarget, poleT(0.025, fs), poleT(0.2, fs));
            peak(glueEnv, fullPeak, poleT(0.025, fs), poleT(0.16, fs));
            follow(fast, fullPeak, poleT(0.003, fs));
            const float lvl = dB(static_cast<float>(glueEnv));
            // Above -18 dB each dB asks for 0.4 dB of reduction, up to 4 dB at -8 dB: a level of
            // -13 dB gives 2.
            const double over = std::min(std::max(static_cast<double>(lvl) + 18.0, 0.0) * 0.4, 4.0);
            const double glueTarget = over * static_cast<double>(sm[kParamGlue]) * 0.01 * I;
            follow(slow, fullPeak, poleT(0.06, fs));
            follow(glueCut, glueTarget, poleT(0.01, fs));
            // The fast follower runs ahead of the slow one on an onset: 0.3 against 0.2 gives 0.1
            // / 0.21 = 0.476, which at a punch of 100 is 1.19 dB. Falling levels go negative and
            // clamp to 0.
            float j = static_cast<float>((fast - slow) / (slow + 0.01));
            j = std::max(std::min(j, 1.0f), 0.0f);
            const double punchDb = static_cast<double>(j * sm[kParamPunch]) * 0.025 * I;
            const float gLow = maths::exp10f(static_cast<float>(lowCut) / -20.0f);
            const float gEss = maths::exp10f(static_cast<float>(essCut) / -20.0f);
            // With 1 taken off, these factors scale a band by adding to the full signal: s + band
            // * (gain - 1) replaces the band with band * gain, and no cut adds nothing.
            const double lowF = static_cast<double>(gLow - 1.0f);
            const double essF = static_cast<double>(gEss - 1.0f);
            const double dyn =
                static_cast<double>(maths::exp10f(static_cast<float>(punchDb - glueCut) / 20.0f));

            const double col = static_cast<double>(sm[kParamColor]) * 0.002 * I;
            // This reads the role as set, so the depth factor changes at once, while the presence
            // bell waits for the smoothed role.
            const double rf = static_cast<int>(target[kParamRole]) == 2 ? 1.4 : 1.0;
            const double U = static_cast<double>(sm[kParamDepth]) * 0.01 * I * rf * 0.28;
            double s[2] = {sL, sR};
            for (int c = 0; c < 2; ++c)
            {
                double x = s[c] + (hi[c] * essF + lowSplit[c] * lowF);
                x = pres[c].step(res[c].step(x));
                const double z = x * dyn;
                const double a = z * (1.0 - col);
                // Dividing by 1.5 undoes the drive, so quiet signals pass at about unity and only
                // loud ones bend: z = 1 with col = 0.2 gives 0.8 + 0.121 = 0.921.
                const double sat = maths::tanh(1.5 * z) * col / 1.5 + a;
                double t[4];
                // The unsigned difference may wrap below zero and the mask still lands right: pos
                // 10 with a tap of 573 reads slot 32205.
                for (int k = 0; k < 4; ++k)
                    t[k] = static_cast<double>(line[c][(pos - taps[k]) & 32767]);
                const double tapSum = ((0.24 * t[0] + 0.18 * t[1]) + 0.24 * t[2]) + 0.18 * t[3];
                // The line stores the saturated signal without the taps, so echoes do not feed
                // back.
                line[c][pos] = static_cast<float>(sat);
                s[c] = sat + tapSum * U;
            }
            // Both channels share one position, so it moves on only after both have written.
            pos = (pos + 1) & 32767;
            const double mid = (s[0] + s[1]) * 0.5;
            // Width 100 keeps the side signal as it is; 0 leaves the mid on both sides.
            const double side = static_cast<double>(sm[kParamWidth]) * ((s[0] - s[1]) * 0.5) * 0.01;
            const double L = mid + side, R = mid - side;

            const double xL = xl, xR = xr;
            follow(inPow, 0.5 * (xL * xL + xR * xR), poleT(0.7, fs));
            // Measured before the match and output gains, so the match gain does not chase its own
            // effect.
            follow(outPow, 0.5 * (L * L + R * R), poleT(0.7, fs));
            ++matchSamples;
            double m = 1.0;
            // Matching waits until half a second has been counted and both powers are above the
            // floor. The gain is held to 0.5..2; when a condition fails, m is 1 and the gain
            // glides back.
            if (target[kParamMatch] > 0.5f && matchSamples > 0.5 * fs && inPow > 1e-8 &&
                outPow > 1e-8)
                m = std::max(std::min(std::sqrt(inPow / outPow), 2.0), 0.5);
            matchGain = matchGain + (m - matchGain) * g;
            const double wetTarget =
                target[kParamBypass] < 0.5f ? static_cast<double>(sm[kParamMix]) * 0.01 : 0.0;
            wet = static_cast<float>((wetTarget - wet) * (1.0 - poleT(0.005, fs))) + wet;
            const float bt = target[kParamBefore] > 0.5f ? 1.0f : 0.0f;
            before = static_cast<float>((bt - before) * g) + before;
            // The ramp only creeps towards its end, so it is snapped there. At exactly 1 the wet
            // amount below is exactly 0 and the clean input comes through unaltered.
            if (target[kParamBefore] > 0.5f && before > 0.9999)
                before = 1.0f;
            if (target[kParamBefore] < 0.5f && before < 1e-5)
                before = 0.0f;
            const float lt = target[kParamListen] > 0.5f ? 1.0f : 0.0f;
            listenAmount = static_cast<float>((lt - listenAmount) * g) + listenAmount;

            // With f at most 0.35 of the sample rate, the upper corner at 1.4 f stays below half
            // of it.
            const double f = std::min(0.35 * fs, static_cast<double>(sm[kParamListenHz]));
            const double gOut = static_cast<double>(maths::exp10f(sm[kParamOutput] / 20.0f));
            const double srcs[2] = {mono ? (L + R) * 0.5 : L, R};
            const double cleanIn[2] = {xL, xR};
            const float cleanF[2] = {xl, xr};
            for (int c = 0; c < (mono ? 1 : 2); ++c)
            {
                const double w = gOut * matchGain * srcs[c];
                // The listen followers run on the clean input even while listening is off, so they
                // have settled when it comes on. Their difference is the band from 0.7 f to 1.4 f:
                // 210 to 420 Hz for 300.
                follow(listenHigh[c], cleanIn[c], poleF(1.4 * f, fs));
                follow(listenLow[c], cleanIn[c], poleF(0.7 * f, fs));
                const double band = listenHigh[c] - listenLow[c];
                const double y = w + (band - w) * listenAmount;
                const float amount = (1.0f - before) * wet;
                const double o = cleanIn[c] + (y - cleanIn[c]) * amount;
                out[c][i] = std::isfinite(o) ? static_cast<float>(o) : cleanF[c];
                meters.outPeakDb = std::max(meters.outPeakDb, dB(out[c][i]));
            }
            // This meter adds the glue and low cuts; the sibilance cut has its own, and punch is
            // in neither.
            meters.reductionDb = std::max(meters.reductionDb, static_cast<float>(glueCut + lowCut));
            meters.essReductionDb = std::max(meters.essReductionDb, static_cast<float>(essCut));
        }
    }
};

// Empty when both renders agree to the bit (or, with `belowNormal`, differ by less than the
// smallest normal single); otherwise where they first part.
std::string firstDifference(const std::vector<float>& expected, const std::vector<float>& actual,
                            bool belowNormal = false)
{
    // The loop runs over expected, so actual must be at least as long.
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Comparing bytes tells -0 from 0 and lets identical NaNs pass, neither of which == would
        // do.
        if (std::memcmp(&expected[i], &actual[i], sizeof(float)) == 0)
            continue;
        if (belowNormal && std::fabs(static_cast<double>(expected[i]) - actual[i]) < FLT_MIN)
            continue;
        char text[128];
        std::snprintf(text, sizeof text, "sample %zu: %.9g against %.9g", i, expected[i],
                      actual[i]);
        return text;
    }
    return "";
}

// The chain flushes denormals while it runs; the naive rendering can run either way.
class FlushMode
{
public:
    explicit FlushMode(bool flush)
    {
#if defined(__SSE2__)
        // The control register is saved first because the destructor puts it back. With flush
        // false it stays as found; otherwise bits 15 and 6 are set, flushing subnormal results and
        // reading subnormal inputs as zero.
        saved = _mm_getcsr();
        if (flush)
            _mm_setcsr(saved | 0x8040);
#else
        (void)flush;
#endif
    }
    ~FlushMode()
    {
#if defined(__SSE2__)
        _mm_setcsr(saved);
#endif
    }

private:
    unsigned saved = 0;
};

// The chain skips the glue and sibilance logarithms outside the levels where they can change
// anything: glue reduction is 0 up to 0.12 and capped (4 dB) from 0.4; the sibilance loudness
// term is 0 up to 0.025 and capped (12 dB) from 0.1001. The logarithm is monotonic, so holding
// at those limits, and across the floats right next to them, it holds beyond them.
TEST(ChainReference, LogarithmShortcutLimits)
{
    // The same formula as the glue target in the naive chain, and the next one as its loudness
    // term, so both must change together.
    auto glueOver = [](float env)
    { return std::min(std::max(static_cast<double>(dbOf(env)) + 18.0, 0.0) * 0.4, 4.0); };
    auto sibilanceQ = [](float env) { return std::max(std::min(dbOf(env) + 32.0f, 12.0f), 0.0f); };
    // Steps through each adjacent float, about 1.3 million of them. 0.12 is -18.4 dB, a little
    // under the -18 dB threshold.
    for (float v = 0.11f; v <= 0.12f; v = std::nextafter(v, 1.0f))
        ASSERT_EQ(glueOver(v), 0.0) << v;
    for (float v = 0.4f; v <= 0.41f; v = std::nextafter(v, 1.0f))
        ASSERT_EQ(glueOver(v), 4.0) << v;
    for (float v = 0.024f; v <= 0.025f; v = std::nextafter(v, 1.0f))
        ASSERT_EQ(sibilanceQ(v), 0.0f) << v;
    // 0.1001 is -19.99 dB, just past the -20 dB where the term reaches 12.
    for (float v = 0.1001f; v <= 0.11f; v = std::nextafter(v, 1.0f))
        ASSERT_EQ(sibilanceQ(v), 12.0f) << v;
    // Just inside the limits the terms do move, so the logarithm is needed there: 0.13 already
    // gives about 0.11 dB.
    EXPECT_GT(glueOver(0.13f), 0.0);
    EXPECT_LT(glueOver(0.39f), 4.0);
    EXPECT_GT(sibilanceQ(0.026f), 0.0f);
    EXPECT_LT(sibilanceQ(0.099f), 12.0f);
}

struct Scenario
{
    const char* name;
    double rate;
    bool mono;
    std::vector<Setting> settings;
    // Positions count from the start of the input, silence included. The naive chain takes a
    // change only when a block starts exactly there.
    std::vector<Change> changes;
    double silenceFirst = 0.0; // seconds of zeros before the material
    bool unflushedToo = true;  // compare with the naive rendering without flushing as well
};

// Each scenario is rendered once by the chain, then by the naive chain over the same blocks with
// the same changes, flushed and unflushed, and last by the chain on each other batch path.
TEST(ChainReference, ShortcutsLeaveEveryBitAsTheNaiveArithmetic)
{
    const std::vector<Scenario> scenarios = {
        {"every stage, stereo, 48 kHz",
         48000,
         false,
         everyStageActive(),
         {{30000, kParamGlue, 100},
          {60000, kParamEss, 40},
          {70000, kParamPunch, -100},
          {90000, kParamRole, 0},
          {100000, kParamBefore, 1},
          {115000, kParamBefore, 0},
          {120000, kParamListen, 1},
          {125000, kParamListenHz, 300},
          {135000, kParamListen, 0},
          {140000, kParamBypass, 1},
          {150000, kParamBypass, 0}}},
        {"every stage, mono, 44.1 kHz",
         44100,
         true,
         everyStageActive(),
         {{20000, kParamColor, 0},
          {40000, kParamIntensity, 0},
          {60000, kParamIntensity, 100},
          {80000, kParamInput, -18},
          {100000, kParamOutput, 6}}},
        {"defaults, 96 kHz", 96000, false, {}, {{50000, kParamRole, 5}, {120000, kParamWidth, 0}}},
        // From the defaults, where the dynamics, colour and depth rest, each comes in and goes
        // out again while the reductions of the others are still decaying.
        {"defaults, controls in and out, 48 kHz",
         48000,
         false,
         {},
         {{20000, kParamLow, 80},
          {35000, kParamLow, 0},
          {35000, kParamPunch, -60},
          {50000, kParamPunch, 0},
          {50000, kParamGlue, 100},
          {65000, kParamGlue, 0},
          {65000, kParamEss, 100},
          {80000, kParamEss, 0},
          {90000, kParamColor, 60},
          {90000, kParamDepth, 70},
          {120000, kParamColor, 0},
          {130000, kParamDepth, 0}}},
        // While the input is all zeros the chain computes no tanh. Unflushed, one sample in a gap
        // of this material rounds to the next single (2.9e-30, one unit in the last place away):
        // a tail's subnormal difference in double can tip a narrowing however small it is.
        {"every stage after a silence, stereo, 48 kHz",
         48000,
         false,
         everyStageActive(),
         {{60000, kParamColor, 100}},
         0.25,
         false},
    };
    for (const Scenario& sc : scenarios)
    {
        SCOPED_TRACE(sc.name);
        Render r;
        const Signal material = programme(sc.rate, 3.6, 11);
        r.input.left.assign(static_cast<size_t>(sc.silenceFirst * sc.rate), 0.0f);
        r.input.right = r.input.left;
        r.input.left.insert(r.input.left.end(), material.left.begin(), material.left.end());
        r.input.right.insert(r.input.right.end(), material.right.begin(), material.right.end());
        r.chain = makeChain(sc.rate, sc.settings);
        // 333 is not a multiple of 32, so block starts drift through the filter redesign period.
        renderInto(r, 333, sc.changes, sc.mono);

        // Flushed like the chain: every bit equal. Unflushed, as the arithmetic reads on paper:
        // in the silent stretches the subnormal tails differ, by less than 1.2e-38 a sample.
        for (const bool flush : {true, false})
        {
            if (!flush && !sc.unflushedToo)
                continue;
            SCOPED_TRACE(flush ? "naive rendering flushed" : "naive rendering unflushed");
            auto naive = std::make_unique<NaiveChain>();
            for (uint32_t p = 0; p < 20; ++p)
                naive->target[p] = kParameters[p].defaultValue;
            // The scenario's settings override the defaults, and both must be in place before
            // reset copies them.
            for (const Setting& s : sc.settings)
                naive->target[s.index] = s.value;
            naive->reset(sc.rate);
            Signal out;
            out.left.assign(r.input.size(), 0.0f);
            out.right.assign(r.input.size(), 0.0f);
            size_t block = 0;
            for (const auto& [start, meters] : r.blockMeters)
            {
                for (const Change& c : sc.changes)
                    if (c.at == start)
                        naive->target[c.index] = c.value;
                // A block ends where the next one starts, the last at the end of the input.
                const size_t end = block + 1 < r.blockMeters.size() ? r.blockMeters[block + 1].first
                                                                    : r.input.size();
                const float* in[2] = {r.input.left.data() + start, r.input.right.data() + start};
                float* o[2] = {out.left.data() + start, out.right.data() + start};
                naive->meters = BlockMeters{};
                {
                    // The inner scope restores the control register before the comparisons and
                    // before the chain runs again.
                    const FlushMode mode(flush);
                    naive->block(in, o, static_cast<uint32_t>(end - start), sc.mono);
                }
                // Meters must agree to the bit in both modes; only the samples get a tolerance.
                ASSERT_EQ(0, std::memcmp(&naive->meters, &meters, sizeof(BlockMeters)))
                    << "meters of the block at " << start;
                ++block;
            }
            EXPECT_EQ(firstDifference(out.left, r.output.left, !flush), "") << "left";
            // The naive chain leaves the right output at zero in mono, so there is nothing to
            // compare.
            if (!sc.mono)
            {
                EXPECT_EQ(firstDifference(out.right, r.output.right, !flush), "") << "right";
            }
        }

        // The render above ran the batches this processor runs fastest; every other path it
        // can run gives the same bits.
        for (const maths::BatchPath path : {maths::BatchPath::Scalar, maths::BatchPath::Sse2,
                                            maths::BatchPath::Avx2, maths::BatchPath::Avx512})
        {
            if (!maths::batchPathAvailable(path) || path == maths::batches().path)
                continue;
            SCOPED_TRACE(maths::batchPathName(path));
            // The chain keeps a pointer to this table. Declared before the render that uses it,
            // the table is destroyed after it.
            const maths::Batches batches = maths::batchesFor(path);
            Render other;
            other.input = r.input;
            other.chain = makeChain(sc.rate, sc.settings);
            other.chain->batches = &batches;
            renderInto(other, 333, sc.changes, sc.mono);
            // Equal counts are required first, since the loop indexes both lists together.
            ASSERT_EQ(other.blockMeters.size(), r.blockMeters.size());
            for (size_t b = 0; b < r.blockMeters.size(); ++b)
                ASSERT_EQ(0, std::memcmp(&other.blockMeters[b].second, &r.blockMeters[b].second,
                                         sizeof(BlockMeters)))
                    << "meters of the block at " << r.blockMeters[b].first;
            // Both renders come from the chain here, so no tolerance applies and the right side is
            // compared in mono too.
            EXPECT_EQ(firstDifference(r.output.left, other.output.left), "") << "left";
            EXPECT_EQ(firstDifference(r.output.right, other.output.right), "") << "right";
        }
    }
}

} // namespace
