// The corrective chain against analytic properties, block-size invariance, denormal safety and
// the guards that keep the host's output finite.
#include "ChainTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <complex>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

using namespace velmora;
using namespace velmora::test;

namespace
{

// Sample index of a time, rounded to the nearest: at(0.3, 48000) is 14400 even if the product
// lands a hair below it, where truncation would give 14399 and miss the sample of a scheduled
// change.
size_t at(double seconds, double rate)
{
    return static_cast<size_t>(std::lround(seconds * rate));
}

// Root mean square over the half-open range [from, to). The range must not be empty, since its
// length is the divisor.
double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Output over input level of the left channel across the last `seconds` of the render.
double gainDbOverLast(const Render& r, double seconds, double rate)
{
    // Measuring at the end of the render leaves out the time the followers and crossfades need to
    // settle: for 0.25 s of a one-second render at 48 kHz it reads samples 36000 to 47999. The
    // render must be at least `seconds` long, or the unsigned subtraction wraps, and the input
    // must not be silent there, as its level is the divisor.
    const size_t to = r.input.size();
    const size_t from = to - at(seconds, rate);
    return 20.0 * std::log10(rms(r.output.left, from, to) / rms(r.input.left, from, to));
}

// Largest magnitude among the last `count` samples, as a linear value and not in dB. `count` may
// equal the length, which covers the whole signal, but must not exceed it.
double peakOverLast(const std::vector<float>& x, size_t count)
{
    float peak = 0.0f;
    for (size_t i = x.size() - count; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

// Magnitude of the listen band (difference of one-pole low-passes at 1.4 f and 0.7 f).
double listenBandGainDb(double freqHz, double listenHz, double fs)
{
    // The delay of one sample, z^-1, evaluated on the unit circle at the test frequency. Putting
    // it into the transfer function of each filter gives the steady-state response to a sine
    // without running any audio.
    const std::complex<double> zInv = std::polar(1.0, -2.0 * kPi * freqHz / fs);
    auto onePole = [&](double cornerHz)
    {
        // The pole of a one-pole low-pass for a given corner; the factor 1 - p in the next line
        // makes the gain exactly 1 at 0 Hz, so the two filters cancel there and the band lets no
        // constant level through.
        const double p = std::exp(-2.0 * kPi * cornerHz / fs);
        return (1.0 - p) / (1.0 - p * zInv);
    };
    // The responses are subtracted as complex numbers, before the magnitude is taken, because
    // their phases differ. For 1 kHz heard through a band at 1 kHz the corners are 1400 and 700
    // Hz, and the difference has a magnitude of about 0.33, which is -9.5 dB.
    return 20.0 * std::log10(std::abs(onePole(1.4 * listenHz) - onePole(0.7 * listenHz)));
}

// A single non-zero sample on both channels. `where` must lie inside the signal, with enough room
// behind it for the longest echo if the echoes are to be measured.
Signal impulse(double rate, double seconds, size_t where, float amplitude)
{
    Signal s = makeSignal(rate, seconds, [](size_t, double) { return std::make_pair(0.0f, 0.0f); });
    s.left[where] = amplitude;
    s.right[where] = amplitude;
    return s;
}

// Largest deviation of the left output from the impulse plus its four echoes.
double echoError(const Render& r, size_t where, float amplitude, const uint32_t (&taps)[4],
                 double depthAmount)
{
    // Relative levels of the four echoes before the depth amount scales them. With an amount of
    // 0.392 and an impulse of 0.5 the first echo is 0.24 × 0.392 × 0.5 = 0.04704.
    const double weights[4] = {0.24, 0.18, 0.24, 0.18};
    // Zero everywhere except at the impulse and its four echoes, so an echo of an echo, or one at
    // a wrong distance, counts as an error in full.
    std::vector<double> expected(r.input.size(), 0.0);
    expected[where] = amplitude;
    for (int k = 0; k < 4; ++k)
        expected[where + taps[k]] = weights[k] * depthAmount * amplitude;
    double worst = 0.0;
    // Starts at the impulse itself, which also checks that the direct sound passes at its original
    // level.
    for (size_t i = where; i < r.input.size(); ++i)
        worst = std::max(worst, std::fabs(r.output.left[i] - expected[i]));
    return worst;
}

// Largest absolute difference between `out` and `scale` times `ref` over [from, to). A scale of 1
// asks for the signal unchanged; the width case uses 0.5.
double maxDeviation(const std::vector<float>& out, const std::vector<float>& ref, double scale,
                    size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t i = from; i < to; ++i)
        worst = std::max(worst, std::fabs(out[i] - scale * ref[i]));
    return worst;
}

// One measurement: a chain made with `settings` at `rate` renders `signal`, with `changes` applied
// on the way, and `measure` reduces the finished render to one number. The measure also sees the
// chain as the render left it, so a case can read internal state and not just audio. A tolerance
// of 0 demands exact equality.
struct AnalyticCase
{
    const char* name;
    double rate;
    std::vector<Setting> settings;
    std::function<Signal(double rate)> signal;
    std::vector<Change> changes;
    std::function<double(const Render&)> measure;
    double expected;
    double tolerance;
};

const std::vector<AnalyticCase>& analyticCases()
{
    // Full intensity, so that a stage acts with its nominal strength; the default is 65, as the
    // smoothing case shows. The level match is switched off in most cases because it would make up
    // for the very gain being measured.
    const Setting unit{kParamIntensity, 100};
    const Setting noMatch{kParamMatch, 0};
    // Built on the first call and kept for the rest of the run. Expected values are written as
    // formulas where possible: the colour peak is 0.8 + 0.2 × tanh(1.5) / 1.5, about 0.9207. In
    // the 16 kHz resonance case the request is 12000 Hz, but the sine sits at 0.42 × 16000 = 6720
    // Hz, where the full 6 dB cut must appear.
    static const std::vector<AnalyticCase> cases = {
        {"neutral settings pass the signal through",
         48000,
         {},
         [](double fs) { return programme(fs, 1.5); },
         {},
         [](const Render& r)
         {
             // The worse of the two channels, over the whole render from the first sample, must be
             // exactly 0: neutral settings may not even round a sample differently.
             return std::max(maxDeviation(r.output.left, r.input.left, 1.0, 0, r.input.size()),
                             maxDeviation(r.output.right, r.input.right, 1.0, 0, r.input.size()));
         },
         0.0,
         0.0},
        {"resonance cut at its centre",
         48000,
         {unit, noMatch, {kParamResonance, 6}, {kParamResHz, 1000}},
         [](double fs) { return sine(fs, 1.0, 1000.0, 0.25f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.25, 48000); },
         -6.0,
         0.01},
        {"resonance limited to 0.42 fs at 16 kHz",
         16000,
         {unit, noMatch, {kParamResonance, 6}, {kParamResHz, 12000}},
         [](double fs) { return sine(fs, 1.0, 6720.0, 0.25f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.25, 16000); },
         -6.0,
         0.01},
        {"presence boost at 3200 Hz (role 0)",
         48000,
         {unit, noMatch, {kParamPresence, 100}},
         [](double fs) { return sine(fs, 1.0, 3200.0, 0.25f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.25, 48000); },
         2.5,
         0.01},
        {"presence cut at 2800 Hz (role 2)",
         48000,
         {unit, noMatch, {kParamRole, 2}, {kParamPresence, 100}},
         [](double fs) { return sine(fs, 1.0, 2800.0, 0.25f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.25, 48000); },
         -2.5,
         0.01},
        {"depth echoes at 48 kHz, U = 0.392 (role 2)",
         48000,
         {unit, noMatch, {kParamRole, 2}, {kParamDepth, 100}},
         [](double fs) { return impulse(fs, 0.2, 4800, 0.5f); },
         {},
         [](const Render& r) {
             // The taps are 13, 23, 37 and 53 ms at 48 kHz. The last echo lands at 4800 + 2544 =
             // 7344, inside the 9600 samples rendered.
             return echoError(r, 4800, 0.5f, {624, 1104, 1776, 2544}, 0.392);
         },
         0.0,
         1e-6},
        {"depth echoes at 96 kHz, U = 0.392 (role 2)",
         96000,
         {unit, noMatch, {kParamRole, 2}, {kParamDepth, 100}},
         [](double fs) { return impulse(fs, 0.2, 9600, 0.5f); },
         {},
         [](const Render& r) {
             // Twice the sample counts of the 48 kHz case, hence the same times: 1248 / 96000 is
             // 13 ms again. Impulse and render length double along with them.
             return echoError(r, 9600, 0.5f, {1248, 2208, 3552, 5088}, 0.392);
         },
         0.0,
         1e-6},
        {"depth factor 1 outside role 2, U = 0.28",
         48000,
         {unit, noMatch, {kParamRole, 3}, {kParamDepth, 100}},
         [](double fs) { return impulse(fs, 0.2, 4800, 0.5f); },
         {},
         [](const Render& r) {
             // The same taps as for role 2, with a smaller amount: 0.392 / 0.28 = 1.4 is the
             // factor that role 2 adds.
             return echoError(r, 4800, 0.5f, {624, 1104, 1776, 2544}, 0.28);
         },
         0.0,
         1e-6},
        {"width 0 of a left-only input gives half on both",
         48000,
         {noMatch, {kParamWidth, 0}},
         [](double fs)
         {
             // With the right channel silent, the mid signal is (L + 0) / 2, so at width 0 both
             // outputs must carry half of the left input.
             Signal s = programme(fs, 0.5);
             std::fill(s.right.begin(), s.right.end(), 0.0f);
             return s;
         },
         {},
         [](const Render& r)
         {
             // The first 0.1 s is skipped because the processed proportion starts from 0 after a
             // reset, and until it has risen the clean, full-width input is still mixed in.
             const size_t from = at(0.1, 48000), to = r.input.size();
             return std::max(maxDeviation(r.output.left, r.input.left, 0.5, from, to),
                             maxDeviation(r.output.right, r.input.left, 0.5, from, to));
         },
         // The processed proportion settles a few millionths short of 1 (single-precision
         // smoothing), leaving that much of the clean input.
         0.0,
         1e-5},
        {"colour on a full-scale sine peaks at 0.921",
         48000,
         {unit, noMatch, {kParamColor, 100}},
         [](double fs) { return sine(fs, 0.5, 1000.0, 1.0f); },
         {},
         [](const Render& r) { return peakOverLast(r.output.left, 4800); },
         0.8 + 0.2 * std::tanh(1.5) / 1.5,
         1e-5},
        {"listen band passes 1 kHz about 9.5 dB down",
         48000,
         {noMatch, {kParamListen, 1}, {kParamListenHz, 1000}},
         [](double fs) { return sine(fs, 1.0, 1000.0, 0.25f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.25, 48000); },
         listenBandGainDb(1000.0, 1000.0, 48000.0),
         0.01},
        {"listen band takes 100 Hz about 23 dB down",
         48000,
         {noMatch, {kParamListen, 1}, {kParamListenHz, 1000}},
         [](double fs) { return sine(fs, 1.0, 100.0, 0.25f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.5, 48000); },
         listenBandGainDb(100.0, 1000.0, 48000.0),
         0.01},
        {"listen band takes 5 kHz about 17 dB down",
         48000,
         {noMatch, {kParamListen, 1}, {kParamListenHz, 1000}},
         [](double fs) { return sine(fs, 1.0, 5000.0, 0.25f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.25, 48000); },
         listenBandGainDb(5000.0, 1000.0, 48000.0),
         0.01},
        {"glue on a full-scale 1 kHz sine settles at 4 dB",
         48000,
         {unit, noMatch, {kParamGlue, 100}},
         [](double fs) { return sine(fs, 1.0, 1000.0, 1.0f); },
         {},
         [](const Render& r) { return r.chain->state.glueCutDb; },
         4.0,
         1e-6},
        {"glue reduction meter reads 4",
         48000,
         {unit, noMatch, {kParamGlue, 100}},
         [](double fs) { return sine(fs, 1.0, 1000.0, 1.0f); },
         {},
         [](const Render& r) { return r.blockMeters.back().second.reductionDb; },
         4.0,
         1e-5},
        {"glue output 4 dB down",
         48000,
         {unit, noMatch, {kParamGlue, 100}},
         [](double fs) { return sine(fs, 1.0, 1000.0, 1.0f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.25, 48000); },
         -4.0,
         0.01},
        {"low control on a 60 Hz sine settles at 4 dB",
         48000,
         {unit, noMatch, {kParamLow, 100}},
         [](double fs) { return sine(fs, 3.0, 60.0, 0.5f); },
         {},
         [](const Render& r) { return r.chain->state.lowCutDb(); },
         4.0,
         1e-6},
        {"silence with every stage active stays silent and reads no reduction",
         48000,
         everyStageActive(),
         [](double fs)
         { return makeSignal(fs, 0.5, [](size_t, double) { return std::make_pair(0.0f, 0.0f); }); },
         {},
         [](const Render& r)
         {
             // Folds several expectations into one number: the largest output sample, both
             // reductions and the distance of the output meter from its floor of -90 dB. It comes
             // to 0 when each of them is at rest.
             double worst = 0.0;
             for (size_t i = 0; i < r.input.size(); ++i)
                 worst = std::max({worst, std::fabs(static_cast<double>(r.output.left[i])),
                                   std::fabs(static_cast<double>(r.output.right[i]))});
             const BlockMeters& m = r.blockMeters.back().second;
             return worst + m.reductionDb + m.essReductionDb + (m.outPeakDb + 90.0);
         },
         0.0,
         1e-5},
        {"punch 100 lifts an onset after silence by 2.5 dB",
         48000,
         {unit, noMatch, {kParamPunch, 100}},
         [](double fs)
         {
             // Silence for 4800 samples (0.1 s), then a constant 0.5. The constant keeps the
             // waveform itself from moving the level, so the overshoot above 0.5 is the work of
             // the stage. A lift of 2.5 dB takes it to about 0.667. The measure covers 14400
             // samples, the whole render.
             return makeSignal(fs, 0.3,
                               [](size_t i, double)
                               {
                                   const float v = i >= 4800 ? 0.5f : 0.0f;
                                   return std::make_pair(v, v);
                               });
         },
         {},
         [](const Render& r)
         { return 20.0 * std::log10(peakOverLast(r.output.left, 14400) / 0.5); },
         2.5,
         0.01},
        {"punch -100 lowers an onset after silence by 2.5 dB",
         48000,
         {unit, noMatch, {kParamPunch, -100}},
         [](double fs)
         {
             return makeSignal(fs, 0.3,
                               [](size_t i, double)
                               {
                                   const float v = i >= 4800 ? 0.5f : 0.0f;
                                   return std::make_pair(v, v);
                               });
         },
         {},
         [](const Render& r)
         {
             // Starts above the plateau of 0.5, so the first samples after the onset replace it.
             float lowest = 1.0f;
             // Begins at the onset: the silence before it would make the minimum 0, whose
             // logarithm is minus infinity. The dip expected here is 0.5 × 10^(-2.5 / 20), about
             // 0.375.
             for (size_t i = 4800; i < r.input.size(); ++i)
                 lowest = std::min(lowest, r.output.left[i]);
             return 20.0 * std::log10(lowest / 0.5);
         },
         -2.5,
         0.01},
        {"level match brings +6 dB input back to the input level",
         48000,
         {{kParamInput, 6}},
         [](double fs) { return sine(fs, 3.0, 440.0, 0.05f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.5, 48000); },
         0.0,
         0.02},
        {"level match is capped at 6 dB: +18 dB input leaves about +12",
         48000,
         {{kParamInput, 18}},
         [](double fs) { return sine(fs, 3.0, 440.0, 0.05f); },
         {},
         [](const Render& r) { return gainDbOverLast(r, 0.5, 48000); },
         18.0 - 20.0 * std::log10(2.0),
         0.02},
        {"before: processed up to the switch",
         48000,
         {unit, noMatch, {kParamInput, 6}},
         [](double fs) { return sine(fs, 0.5, 440.0, 0.25f); },
         {{at(0.3, 48000), kParamBefore, 1}},
         [](const Render& r)
         {
             // The last 0.1 s before the switch, 44 whole cycles of 440 Hz. The range ends just
             // before sample 14400, where the change takes effect.
             const size_t from = at(0.2, 48000), to = at(0.3, 48000);
             return 20.0 * std::log10(rms(r.output.left, from, to) / rms(r.input.left, from, to));
         },
         6.0,
         0.01},
        {"before: exactly the clean input 0.2 s after the switch",
         48000,
         {unit, noMatch, {kParamInput, 6}},
         [](double fs) { return sine(fs, 0.6, 440.0, 0.25f); },
         {{at(0.3, 48000), kParamBefore, 1}},
         [](const Render& r)
         {
             // The tolerance of 0 means the crossfade must really arrive at the clean signal; a
             // remainder that merely shrinks from sample to sample would fail here.
             return std::max(
                 maxDeviation(r.output.left, r.input.left, 1.0, at(0.5, 48000), r.input.size()),
                 maxDeviation(r.output.right, r.input.right, 1.0, at(0.5, 48000), r.input.size()));
         },
         0.0,
         0.0},
        {"bypass: processed proportion at 1/e after 5 ms",
         48000,
         {noMatch, {kParamInput, 6}},
         [](double fs) {
             // A constant input makes the ratio of output to input meaningful at any single
             // sample, where a sine could be close to zero.
             return makeSignal(fs, 0.4,
                               [](size_t, double) { return std::make_pair(0.25f, 0.25f); });
         },
         {{at(0.3, 48000), kParamBypass, 1}},
         [](const Render& r)
         {
             // 240 samples at 48 kHz are 5 ms. The sample at the switch already contains the first
             // step of the fade, hence 239 and not 240.
             const size_t i = at(0.3, 48000) + 239; // the 240th sample after the switch
             const double gain = std::pow(10.0, 6.0 / 20.0);
             // The output is in × (1 + w × (gain - 1)), with w the processed proportion, and this
             // solves it for w. At w = 1/e and a gain of about 1.995 the ratio of output to input
             // is about 1.366.
             return (r.output.left[i] / r.input.left[i] - 1.0) / (gain - 1.0);
         },
         std::exp(-1.0),
         1e-4},
        {"bypass: clean input 75 ms after the switch",
         48000,
         {noMatch, {kParamInput, 6}},
         [](double fs) { return sine(fs, 0.5, 440.0, 0.25f); },
         {{at(0.3, 48000), kParamBypass, 1}},
         [](const Render& r) {
             // 75 ms is fifteen of the 5 ms time constants, which leaves exp(-15), about 3e-7, of
             // the processed share. That is why a small tolerance is allowed here and none in the
             // "before" case.
             return maxDeviation(r.output.left, r.input.left, 1.0, at(0.375, 48000),
                                 r.input.size());
         },
         0.0,
         1e-6},
        {"a NaN sample is processed as silence",
         48000,
         {},
         [](double fs)
         {
             Signal s = sine(fs, 0.1, 440.0, 0.25f);
             // Both channels get the NaN, so neither can supply a valid value for that sample. The
             // output must be exactly 0 there.
             s.left[1000] = s.right[1000] = std::numeric_limits<float>::quiet_NaN();
             return s;
         },
         {},
         [](const Render& r) { return r.output.left[1000]; },
         0.0,
         0.0},
        {"a NaN sample does not raise the input meter",
         48000,
         {},
         [](double fs)
         {
             // A constant level gives the meter the same peak in any block, 0.125 or about -18.06
             // dB, wherever the block boundaries fall.
             Signal s =
                 makeSignal(fs, 0.1, [](size_t, double) { return std::make_pair(0.125f, 0.125f); });
             // In the left channel alone; the right one keeps its 0.125 at the same instant.
             s.left[1000] = std::numeric_limits<float>::quiet_NaN();
             return s;
         },
         {},
         [](const Render& r) { return r.metersAt(1000).inPeakDb; },
         20.0 * std::log10(0.125),
         1e-4},
        {"an input of 100 is processed as 32",
         48000,
         {},
         [](double fs)
         {
             Signal s = sine(fs, 0.1, 440.0, 0.25f);
             // Far beyond the limit of ±32 on incoming samples. With neutral settings the limited
             // value itself comes out, so the output shows the limit directly.
             s.left[2000] = 100.0f;
             return s;
         },
         {},
         [](const Render& r) { return r.output.left[2000]; },
         32.0,
         0.0},
        {"an input of 100 is metered as about 30.1 dB",
         48000,
         {},
         [](double fs)
         {
             Signal s = sine(fs, 0.1, 440.0, 0.25f);
             // The meter reads the limited sample: 20 × log10(32) is 30.1 dB, where the raw 100
             // would read 40 dB.
             s.left[2000] = 100.0f;
             return s;
         },
         {},
         [](const Render& r) { return r.metersAt(2000).inPeakDb; },
         20.0 * std::log10(32.0),
         1e-4},
        // The first block after a reset starts at its targets; a later change glides.
        {"smoothing reaches 63 % of a step after 20 ms",
         48000,
         {},
         [](double fs) { return sine(fs, (64 + 960) / fs, 440.0, 0.25f); },
         {{64, kParamIntensity, 100}},
         [](const Render& r) { return r.chain->smoothedValues[kParamIntensity]; },
         65.0 + 35.0 * (1.0 - std::exp(-1.0)),
         0.01},
    };
    return cases;
}

TEST(ChainAnalytic, Cases)
{
    for (const AnalyticCase& c : analyticCases())
    {
        SCOPED_TRACE(c.name);
        Render r;
        r.input = c.signal(c.rate);
        r.chain = makeChain(c.rate, c.settings);
        // The changes in the table fall on multiples of 64: sample 64 and sample 14400, which is
        // 225 blocks. The smoothing case renders 1024 samples, so its change at 64 is followed by
        // 960 samples, or 20 ms, and the value must have reached 65 + 35 × 0.632, about 87.1.
        renderInto(r, 64, c.changes);
        // Runs after the complete render, so the cases that read the chain's state see its final
        // value, for instance the cut of the glue stage once it has settled.
        const double measured = c.measure(r);
        EXPECT_NEAR(measured, c.expected, c.tolerance) << c.name;
    }
}

TEST(ChainAnalytic, DepthTapsFollowTheRate)
{
    // The delay lines are arrays inside the chain, which makes it a large object; it is held on
    // the heap. A new chain must already have the taps for 48 kHz before any reset.
    auto chain = std::make_unique<ProcessingChain>();
    const std::array<uint32_t, 4> at48{624, 1104, 1776, 2544};
    EXPECT_EQ(chain->depthTaps, at48);
    chain->resetChain(96000.0);
    const std::array<uint32_t, 4> at96{1248, 2208, 3552, 5088};
    EXPECT_EQ(chain->depthTaps, at96);
}

// State carried wrongly across blocks shows up as a difference between block sizes; the
// smoothing is still gliding and the level match engages during the render.
TEST(ChainBlocks, OutputIsBitIdenticalForEveryBlockSize)
{
    const Signal input = programme(48000, 1.5);
    Render reference;
    // 1 comes first and serves as the reference. 7 does not divide the 72000 samples, and 4096
    // leaves a last block of 2368, so shorter final blocks are covered too.
    for (const uint32_t blockSize : {1u, 7u, 64u, 512u, 4096u})
    {
        SCOPED_TRACE(blockSize);
        Render r;
        r.input = input;
        r.chain = makeChain(48000, {});
        for (const Setting& s : everyStageActive())
            r.chain->targetValues[s.index] = s.value;
        renderInto(r, blockSize);
        // True on the first pass alone. The render is moved into the reference and must not be
        // used afterwards, hence the jump to the next size.
        if (!reference.chain)
        {
            reference = std::move(r);
            continue;
        }
        // Compares bytes, which is stricter than comparing values: even a zero with a different
        // sign would fail.
        ASSERT_EQ(0, std::memcmp(r.output.left.data(), reference.output.left.data(),
                                 input.size() * sizeof(float)));
        ASSERT_EQ(0, std::memcmp(r.output.right.data(), reference.output.right.data(),
                                 input.size() * sizeof(float)));
        // The state is compared as well, since a difference may sit in a smoother, a filter or the
        // delay line without having reached the output by the end of the render.
        EXPECT_EQ(r.chain->smoothedValues, reference.chain->smoothedValues);
        EXPECT_EQ(r.chain->state.matchGain, reference.chain->state.matchGain);
        EXPECT_EQ(r.chain->state.glueCutDb, reference.chain->state.glueCutDb);
        EXPECT_EQ(r.chain->state.bellIc2eq[chain::kPresenceRight],
                  reference.chain->state.bellIc2eq[chain::kPresenceRight]);
        EXPECT_EQ(0, std::memcmp(r.chain->depthLine, reference.chain->depthLine,
                                 sizeof(reference.chain->depthLine)));
    }
}

TEST(ChainBlocks, ZeroFramesChangeNothingAndReadNoPointer)
{
    Render r;
    r.input = programme(48000, 0.2);
    r.chain = makeChain(48000, everyStageActive());
    // Gives the followers, filters and delay lines contents other than their reset values, so that
    // an unwanted clear would show up as well as an unwanted advance.
    renderInto(r, 512);
    ProcessingChain& chain = *r.chain;
    // An image of the complete object, delay lines and meters included, so a new member is covered
    // without touching the test.
    std::vector<unsigned char> before(sizeof(ProcessingChain));
    std::memcpy(before.data(), static_cast<const void*>(&chain), sizeof(ProcessingChain));

    // Null in place of both channel arrays: with no frames to process, neither may be
    // dereferenced.
    chain.processBlock(nullptr, nullptr, 0, kInputStereo);
    EXPECT_EQ(
        0, std::memcmp(before.data(), static_cast<const void*>(&chain), sizeof(ProcessingChain)));

    // From freshly reset meters, a call without frames must leave the floor of -90 dB and
    // reductions of 0, and not publish a reading computed from no samples.
    chain.resetMeters();
    chain.processBlock(nullptr, nullptr, 0, kInputMono);
    EXPECT_EQ(chain.meters.inPeakDb, -90.0f);
    EXPECT_EQ(chain.meters.outPeakDb, -90.0f);
    EXPECT_EQ(chain.meters.reductionDb, 0.0f);
    EXPECT_EQ(chain.meters.essReductionDb, 0.0f);
}

// Mono reads only input 0 (the right pointer is null here) and writes only output 0, which
// equals the left output of the same material rendered in stereo with both channels equal.
TEST(ChainMono, ReadsInputZeroOnlyAndMatchesDuplicatedStereo)
{
    Signal input = programme(48000, 1.0);
    // Equal channels make the stereo render the counterpart of a mono one; with different channels
    // the linked stages would have other material to follow.
    input.right = input.left;

    Render mono;
    mono.input = input;
    mono.chain = makeChain(48000, everyStageActive());
    renderInto(mono, 256, {}, true);

    Render stereo;
    stereo.input = input;
    stereo.chain = makeChain(48000, everyStageActive());
    renderInto(stereo, 256);

    EXPECT_EQ(mono.output.left, stereo.output.left);
    // Confirms the premise of the comparison above: equal inputs stay equal through the stereo
    // path, so its left output can stand for both.
    EXPECT_EQ(stereo.output.left, stereo.output.right);
}

// Every state that the bells flush is exactly 0 or at least 1e-25 in magnitude, however long
// the silence after a loud passage lasts. The chain also runs with denormals flushed, so no
// other follower, crossfade, delay-line sample or output sample ever sits in the subnormal range
// (where each operation would cost many times its price), and the caller's floating-point mode
// is left as it was.
TEST(ChainDenormals, SilenceAfterLoudLeavesNothingSubnormal)
{
    Render r;
    r.input = programme(48000, 1.0);
    const Signal silence =
        makeSignal(48000, 30.0, [](size_t, double) { return std::make_pair(0.0f, 0.0f); });
    r.input.left.insert(r.input.left.end(), silence.left.begin(), silence.left.end());
    r.input.right.insert(r.input.right.end(), silence.right.begin(), silence.right.end());
    r.chain = makeChain(48000, everyStageActive());
    // Parameters gliding to 0 in the silence decay like any follower.
    const std::vector<Change> changes = {{48000, kParamColor, 0},
                                         {48000, kParamDepth, 0},
                                         {48000, kParamPunch, 0},
                                         {48000, kParamMix, 0}};

    // A reference into the chain, valid for the whole loop because the chain stays where it is. It
    // always shows the state after the latest block.
    const chain::ChainState& c = r.chain->state;
    // The limit is far above the smallest normal double, about 2.2e-308: a bell state has to be
    // cleared to exactly 0 long before it could become subnormal.
    auto bellFlushed = [](double v) { return v == 0.0 || std::fabs(v) >= 1e-25; };
    auto normalD = [](double v) { return v == 0.0 || std::fabs(v) >= DBL_MIN; };
    // The same test against the smallest normal float, about 1.2e-38. A NaN fails all three of
    // these checks, since its comparisons are false, and so counts as an offender.
    auto normalF = [](float v) { return v == 0.0f || std::fabs(v) >= FLT_MIN; };
    size_t bellOffenders = 0, subnormals = 0;
    std::vector<float> outL(512), outR(512);
#if defined(__SSE2__)
    // Control bits only; the low six are sticky exception flags.
    const unsigned callerMode = _mm_getcsr() & ~0x3Fu;
#endif
    for (size_t pos = 0; pos < r.input.size(); pos += 512)
    {
        for (const Change& change : changes)
            if (change.at == pos)
                r.chain->targetValues[change.index] = change.value;
        const float* in[2] = {r.input.left.data() + pos, r.input.right.data() + pos};
        float* out[2] = {outL.data(), outR.data()};
        // The 1488000 samples are not a multiple of 512, so the last block has 128 frames. The
        // rest of the output buffers then still holds the previous block, which has been checked
        // already and can be scanned again.
        const auto frames = static_cast<uint32_t>(std::min<size_t>(512, r.input.size() - pos));
        r.chain->processBlock(in, out, frames, kInputStereo);
#if defined(__SSE2__)
        // Checked after each block, since a mode left behind would change the arithmetic of
        // whatever the caller runs next. The mask drops the exception flags, which ordinary
        // calculations are free to set.
        ASSERT_EQ(_mm_getcsr() & ~0x3Fu, callerMode);
#endif
        // Two states in each of four lanes; each offending one adds 1, so the total is a count
        // over the entire render.
        for (uint32_t lane = 0; lane < 4; ++lane)
            bellOffenders += !bellFlushed(c.bellIc1eq[lane]) + !bellFlushed(c.bellIc2eq[lane]);
        // The double-precision states of the chain, some plain members and some read through
        // accessors. A new follower has to be added to this list to be covered.
        for (const double v :
             {c.listenLow[0],   c.listenLow[1],  c.listenHigh[0],   c.listenHigh[1],
              c.lowSplit[0],    c.lowSplit[1],   c.highSplit[0],    c.highSplit[1],
              c.fullPowerEnv(), c.lowPowerEnv(), c.sibilanceEnv(),  c.levelEnv(),
              c.glueEnv(),      c.fastEnv(),     c.slowEnv,         c.glueCutDb,
              c.essCutDb(),     c.lowCutDb(),    c.inputPowerEnv(), c.outputPowerEnv(),
              c.matchGain})
            subnormals += !normalD(v);
        for (const float v : r.chain->smoothedValues)
            subnormals += !normalF(v);
        subnormals += !normalF(c.listenAmount) + !normalF(c.wetAmount) + !normalF(c.beforeAmount);
        subnormals += std::count_if(outL.begin(), outL.end(), [&](float v) { return !normalF(v); });
        subnormals += std::count_if(outR.begin(), outR.end(), [&](float v) { return !normalF(v); });
        // Scans both lines completely after each block, not just the newest samples: a value stays
        // in the line until it is overwritten and is read again by the later taps.
        for (const auto& line : r.chain->depthLine)
            subnormals += std::count_if(std::begin(line), std::end(line),
                                        [&](float v) { return !normalF(v); });
    }
    EXPECT_EQ(bellOffenders, 0u);
    EXPECT_EQ(subnormals, 0u);
    // The silence is long enough for the bells to have flushed all the way to 0.
    for (uint32_t lane = 0; lane < 4; ++lane)
    {
        // Stronger than the check in the loop, which would also accept a state that stays at or
        // above 1e-25 for good.
        EXPECT_EQ(c.bellIc1eq[lane], 0.0);
        EXPECT_EQ(c.bellIc2eq[lane], 0.0);
    }
}

TEST(ChainGuards, NonFiniteProcessedSampleGivesTheCleanInputAndMetersGoOn)
{
    Render r;
    r.input = sine(48000, 0.2, 440.0, 0.25f);
    // 6 dB of input gain without level match keeps the processed signal well apart from the clean
    // one, so an output equal to the input can come only from the fallback.
    r.chain = makeChain(48000, {{kParamInput, 6}, {kParamMatch, 0}});
    renderInto(r, 512);
    // A runaway section: the width stage carries it into both channels.
    r.chain->state.bellIc1eq[chain::kResonanceLeft] = std::numeric_limits<double>::quiet_NaN();
    // The chain moves into a second render together with its state, the planted NaN included;
    // resetting or remaking it here would wipe out the condition under test.
    Render after;
    after.input = r.input;
    after.chain = std::move(r.chain);
    renderInto(after, 512);
    // Holds from the first sample to the last of the 0.2 s, on both channels.
    EXPECT_EQ(after.output.left, after.input.left);
    EXPECT_EQ(after.output.right, after.input.right);
    // The meters must describe what was really sent out: a peak of 0.25 is about -12 dB, whereas
    // the processed signal would have read about 6 dB more.
    for (const auto& [start, meters] : after.blockMeters)
        EXPECT_NEAR(meters.outPeakDb, 20.0 * std::log10(0.25), 0.05) << "block at " << start;
}

// A result that is finite in double precision but beyond single precision would reach the host
// as an infinity; it is replaced by the clean input like any other non-finite result.
TEST(ChainGuards, ResultBeyondSinglePrecisionGivesTheCleanInput)
{
    Render r;
    r.input = sine(48000, 0.2, 440.0, 0.25f);
    r.chain = makeChain(48000, {{kParamMatch, 0}});
    renderInto(r, 512);
    // Multiplied by a sample of 0.25 this gives 2.5e299, finite as a double but far above the
    // largest float, about 3.4e38. A check for finiteness made before the conversion to float
    // would let it through.
    r.chain->state.matchGain = 1e300;
    Render after;
    after.input = r.input;
    after.chain = std::move(r.chain);
    renderInto(after, 512);
    EXPECT_EQ(after.output.left, after.input.left);
    EXPECT_EQ(after.output.right, after.input.right);
    // An upper bound at the clean peak of about -12 dB: the oversized result must not leak into
    // the meter either.
    for (const auto& [start, meters] : after.blockMeters)
        EXPECT_LE(meters.outPeakDb, 20.0f * std::log10(0.25f) + 0.01f) << "block at " << start;
}

// Whatever the chain keeps across a reset must not depend on the rate it had: after a session at
// 48 kHz, a chain reset to 96 kHz renders as one made at 96 kHz, the listen region on.
TEST(ChainReset, ChainResetToAnotherRateRendersAsAFreshOne)
{
    // The listen band joins the other stages because its filter poles depend on the sample rate,
    // so a coefficient kept from 48 kHz would change the sound at 96 kHz.
    std::vector<Setting> settings = everyStageActive();
    settings.push_back({kParamListen, 1});
    settings.push_back({kParamListenHz, 2000});
    Render before;
    before.input = programme(48000, 0.5);
    before.chain = makeChain(48000, settings);
    renderInto(before, 512);

    Render reset;
    reset.input = programme(96000, 0.5, 11);
    // The used chain goes on with its settings and whatever its first session left behind;
    // resetChain alone has to make it equal to a new one.
    reset.chain = std::move(before.chain);
    reset.chain->resetChain(96000);
    renderInto(reset, 512);
    Render fresh;
    // The same samples for both renders, so any difference can come only from the chains.
    fresh.input = reset.input;
    fresh.chain = makeChain(96000, settings);
    renderInto(fresh, 512);
    // Exact equality: both chains must follow the same arithmetic from the first sample, so even a
    // slightly different starting state is a failure.
    EXPECT_EQ(reset.output.left, fresh.output.left);
    EXPECT_EQ(reset.output.right, fresh.output.right);
}

TEST(ChainReset, RateIsSanitisedAndStatesCleared)
{
    auto chain = std::make_unique<ProcessingChain>();
    // Rates that are not usable fall back to 48000: zero, NaN, 8000 and anything like 192001 that
    // exceeds the upper limit. 16000 and 192000 are accepted as they are.
    const struct
    {
        double rate;
        double chainRate;
    } rates[] = {{8000, 48000},  {0, 48000},       {std::nan(""), 48000}, {192001, 48000},
                 {16000, 16000}, {192000, 192000}, {44100, 44100}};
    for (const auto& r : rates)
    {
        chain->resetChain(r.rate);
        EXPECT_EQ(chain->chainSampleRate, r.chainRate) << r.rate;
    }

    Render rendered;
    rendered.input = programme(48000, 0.5);
    rendered.chain = makeChain(48000, everyStageActive());
    renderInto(rendered, 512);
    ProcessingChain& c = *rendered.chain;
    // Written after the render and not yet processed, so the smoothed width still differs from its
    // target. The reset must jump to the new value instead of gliding there.
    c.targetValues[kParamWidth] = 20;
    c.resetChain(48000);
    EXPECT_EQ(c.smoothedValues, c.targetValues);
    EXPECT_EQ(c.state.matchGain, 1.0);
    EXPECT_EQ(c.state.matchSamples, 0u);
    // After a reset the output starts as the clean input and the processed signal is faded in from
    // there.
    EXPECT_EQ(c.state.wetAmount, 0.0f);
    EXPECT_EQ(c.state.glueEnv(), 0.0);
    EXPECT_EQ(c.state.depthWritePos, 0u);
    EXPECT_EQ(c.state.designCounter, 0u);
    // Looks at the line of the second channel from end to end; old samples left in it would be
    // heard as echoes of the previous session.
    EXPECT_TRUE(std::all_of(std::begin(c.depthLine[1]), std::end(c.depthLine[1]),
                            [](float v) { return v == 0.0f; }));
    EXPECT_EQ(c.state.bellIc1eq[chain::kResonanceLeft], 0.0);
    EXPECT_EQ(c.meters.inPeakDb, -90.0f);
}

} // namespace
