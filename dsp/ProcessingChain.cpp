#include "ProcessingChain.hpp"

#include "Roles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace velmora
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr float kInputLimit = 32.0f;

// Early reflections: tap delays in seconds and their weights. The line stores the coloured
// signal without the taps, so the network never recirculates.
constexpr double kDepthTapSeconds[kDepthTapCount] = {0.013, 0.023, 0.037, 0.053};
constexpr double kDepthTapWeights[kDepthTapCount] = {0.24, 0.18, 0.24, 0.18};

// Non-finite host samples count as silence; anything beyond +-32 is limited.
inline float sanitiseSample(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return std::min(std::max(x, -kInputLimit), kInputLimit);
}

// Step (1 - pole) of a one-pole follower with a time constant in seconds.
inline double stepForTime(double seconds, double fs)
{
    return 1.0 - std::exp(-1.0 / (seconds * fs));
}

// Step (1 - pole) of a one-pole follower with a corner frequency in Hz.
inline double stepForFrequency(double freqHz, double fs)
{
    return 1.0 - std::exp(-kTwoPi * freqHz / fs);
}

inline void follow(double& state, double input, double step)
{
    state = state + (input - state) * step;
}

inline float powerOfTen(float exponent)
{
    return std::pow(10.0f, exponent);
}

// Followers decaying in silence would otherwise sink into the denormal range, where every
// operation costs many times its normal price, and stay there. Flushing denormal results and
// operands to zero while the chain runs keeps silence as cheap as signal; only values below the
// smallest normal number (1.2e-38 in single precision, far below audibility) are affected. The
// host's own floating-point mode is restored on the way out.
class FlushDenormals
{
public:
#if defined(__SSE2__)
    FlushDenormals() : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
    }
    ~FlushDenormals()
    {
        _mm_setcsr(saved);
    }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved;
#else
    FlushDenormals() = default;
#endif
};

struct BellDesign
{
    double a1, a2, a3, k, m1;
};

BellDesign designBell(double freqHz, double q, double amplitude, double fs)
{
    BellDesign d{};
    const double g = std::tan(freqHz * kPi / fs);
    d.k = 1.0 / (q * amplitude);
    d.a1 = 1.0 / ((d.k + g) * g + 1.0);
    d.a2 = g * d.a1;
    d.a3 = g * d.a2;
    d.m1 = (amplitude * amplitude - 1.0) * d.k;
    return d;
}

void applyDesign(SvfBell& section, const BellDesign& d)
{
    section.a1 = d.a1;
    section.a2 = d.a2;
    section.a3 = d.a3;
    section.k = d.k;
    section.m1 = d.m1;
}
} // namespace

namespace
{
// dbOf in two halves, so that the logarithm in between can go out in a batch.
inline float dbArgument(float x)
{
    return std::max(std::fabs(x), kLevelFloor);
}
inline float dbFromLog10(float log10OfArgument)
{
    return 20.0f * log10OfArgument;
}
} // namespace

ProcessingChain::ProcessingChain()
{
    resetChain(kFallbackSampleRate);
}

double ProcessingChain::sanitiseRate(double rate)
{
    return (std::isfinite(rate) && rate >= 16000.0 && rate <= 192000.0) ? rate
                                                                        : kFallbackSampleRate;
}

void ProcessingChain::computeRateCoefficients()
{
    const double fs = chainSampleRate;
    rate.smoothing = stepForTime(0.02, fs);
    rate.wet = stepForTime(0.005, fs);
    rate.lowSplit = stepForFrequency(130.0, fs);
    rate.highSplit = stepForFrequency(std::min(0.3 * fs, 5200.0), fs);
    rate.power = stepForTime(0.12, fs);
    rate.sibilance[0] = stepForTime(0.07, fs);
    rate.sibilance[1] = stepForTime(0.001, fs);
    rate.level = stepForTime(0.04, fs);
    rate.essCut[0] = stepForTime(0.09, fs);
    rate.essCut[1] = stepForTime(0.002, fs);
    rate.lowCut[0] = stepForTime(0.2, fs);
    rate.lowCut[1] = stepForTime(0.025, fs);
    rate.glueEnv[0] = stepForTime(0.16, fs);
    rate.glueEnv[1] = stepForTime(0.025, fs);
    rate.fast = stepForTime(0.003, fs);
    rate.slow = stepForTime(0.06, fs);
    rate.glueCut = stepForTime(0.01, fs);
    rate.match = stepForTime(0.7, fs);
    rate.halfSecond = 0.5 * fs;
}

void ProcessingChain::resetChain(double newRate)
{
    chainSampleRate = sanitiseRate(newRate);
    for (SvfBell& section : resonanceSections)
        section.setPassThrough();
    for (SvfBell& section : presenceSections)
        section.setPassThrough();
    for (auto& line : depthLine)
        std::fill(std::begin(line), std::end(line), 0.0f);
    lowSplit = {};
    highSplit = {};
    smoothedValues = targetValues;
    depthWritePos = 0;
    designCounter = 0;
    listenLow = {};
    listenHigh = {};
    listenAmount = 0.0f;
    fullPowerEnv = 0.0;
    lowPowerEnv = 0.0;
    sibilanceEnv = 0.0;
    levelEnv = 0.0;
    glueEnv = 0.0;
    fastEnv = 0.0;
    slowEnv = 0.0;
    glueCutDb = 0.0;
    essCutDb = 0.0;
    lowCutDb = 0.0;
    inputPowerEnv = 0.0;
    outputPowerEnv = 0.0;
    matchGain = 1.0;
    matchSamples = 0;
    wetAmount = 0.0f;
    beforeAmount = 0.0f;
    for (uint32_t t = 0; t < kDepthTapCount; ++t)
        depthTaps[t] = static_cast<uint32_t>(kDepthTapSeconds[t] * chainSampleRate);
    computeRateCoefficients();
    designed.valid = false;
    designFilters();
    resetMeters();
}

void ProcessingChain::designFilters()
{
    const float roleValue = smoothedValues[kParamRole];
    const float intensityValue = smoothedValues[kParamIntensity];
    const float resonanceValue = smoothedValues[kParamResonance];
    const float resHzValue = smoothedValues[kParamResHz];
    const float presenceValue = smoothedValues[kParamPresence];

    // The same inputs give the same coefficients: a settled smoothing costs no redesign.
    if (designed.valid && designed.role == roleValue && designed.intensity == intensityValue &&
        designed.resonance == resonanceValue && designed.resHz == resHzValue &&
        designed.presence == presenceValue)
        return;
    designed = {roleValue, intensityValue, resonanceValue, resHzValue, presenceValue, true};

    const double fs = chainSampleRate;
    const double intensity = static_cast<double>(intensityValue) * 0.01;
    // "COROS / BACKING" only; a role gliding from 0 to 5 passes through it for a few designs.
    const bool backing = isBackingBand(roleValue);
    const double limitHz = 0.42 * fs;

    const double resAmplitude =
        std::pow(10.0, (-static_cast<double>(resonanceValue) * intensity) / 40.0);
    const double resFreq = std::max(std::min(static_cast<double>(resHzValue), limitHz), 20.0);
    const BellDesign resonance = designBell(resFreq, 2.8, resAmplitude, fs);

    const double presenceFreq = std::max(std::min(backing ? 2800.0 : 3200.0, limitHz), 20.0);
    const double presenceDb =
        (backing ? -1.0 : 1.0) * static_cast<double>(presenceValue) * 0.025 * intensity;
    const double presenceAmplitude = std::pow(10.0, presenceDb / 40.0);
    const BellDesign presence = designBell(presenceFreq, 0.75, presenceAmplitude, fs);

    for (SvfBell& section : resonanceSections)
        applyDesign(section, resonance);
    for (SvfBell& section : presenceSections)
        applyDesign(section, presence);
}

void ProcessingChain::updateListenPoles(float listenHz)
{
    if (listenHz == listenPoles.listenHz)
        return;
    const double fs = chainSampleRate;
    const double f = std::min(0.35 * fs, static_cast<double>(listenHz));
    listenPoles.listenHz = listenHz;
    listenPoles.highStep = stepForFrequency(1.4 * f, fs);
    listenPoles.lowStep = stepForFrequency(0.7 * f, fs);
}

namespace
{
inline float memoPowerOfTen(float& key, float& value, float exponentSource, float divisor)
{
    if (!(exponentSource == key))
    {
        key = exponentSource;
        value = powerOfTen(exponentSource / divisor);
    }
    return value;
}
} // namespace

void ProcessingChain::gainsOf(const float* gainDb, float divisor, float* gain, uint32_t count,
                              Memo& memo) const
{
    // A reduction at rest (none at all, most of the time) keeps one figure for a whole chunk.
    bool unchanged = true;
    for (uint32_t k = 0; k < count; ++k)
        unchanged &= gainDb[k] == memo.key;
    if (unchanged)
    {
        std::fill(gain, gain + count, memo.value);
        return;
    }
    math->powTen(gainDb, divisor, gain, count);
    memo.key = gainDb[count - 1];
    memo.value = gain[count - 1];
}

namespace
{
// Left and right as the two lanes of one vector: each lane gets exactly the IEEE operations the
// scalar arithmetic would, in the same order, so the results are the same to the bit.
using Pair = double __attribute__((vector_size(16)));
using PairMask = long long __attribute__((vector_size(16)));

// Equal to the bit: a signed zero is not its opposite.
inline bool sameBits(float a, float b)
{
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

inline Pair splat(double x)
{
    return Pair{x, x};
}
inline Pair load(const std::array<double, 2>& a)
{
    return Pair{a[0], a[1]};
}
inline void store(std::array<double, 2>& a, Pair v)
{
    a[0] = v[0];
    a[1] = v[1];
}
// One frame of the depth line, both channels, widened exactly to double and narrowed back.
inline Pair readFrame(const float (&frame)[2])
{
    return Pair{static_cast<double>(frame[0]), static_cast<double>(frame[1])};
}
inline void writeFrame(float (&frame)[2], Pair v)
{
    frame[0] = static_cast<float>(v[0]);
    frame[1] = static_cast<float>(v[1]);
}
inline void follow(Pair& state, Pair input, Pair step)
{
    state = state + (input - state) * step;
}
// Two peak followers side by side: attack when the input rises above the state, release
// otherwise. Each lane chooses by a mask, not a branch: on programme material the choice flips
// unpredictably from one sample to the next.
inline void peakFollow(Pair& state, Pair input, Pair release, Pair attack)
{
    const PairMask rising = input > state;
    const Pair step = (Pair)((rising & (PairMask)attack) | (~rising & (PairMask)release));
    state = state + (input - state) * step;
}

// Both channels' sections of one band, states held for the duration of a block.
struct BellPair
{
    Pair a1, a2, a3, m1, ic1eq, ic2eq;

    void loadCoefficients(const std::array<SvfBell, 2>& s)
    {
        a1 = Pair{s[0].a1, s[1].a1};
        a2 = Pair{s[0].a2, s[1].a2};
        a3 = Pair{s[0].a3, s[1].a3};
        m1 = Pair{s[0].m1, s[1].m1};
    }
    void loadStates(const std::array<SvfBell, 2>& s)
    {
        ic1eq = Pair{s[0].ic1eq, s[1].ic1eq};
        ic2eq = Pair{s[0].ic2eq, s[1].ic2eq};
    }
    void storeStates(std::array<SvfBell, 2>& s) const
    {
        s[0].ic1eq = ic1eq[0];
        s[1].ic1eq = ic1eq[1];
        s[0].ic2eq = ic2eq[0];
        s[1].ic2eq = ic2eq[1];
    }

    static Pair flushTiny(Pair v)
    {
        const Pair magnitude =
            (Pair)((PairMask)v & PairMask{0x7fffffffffffffffLL, 0x7fffffffffffffffLL});
        const PairMask tiny = magnitude < splat(kFlushFloor);
        return (Pair)((PairMask)v & ~tiny);
    }

    // SvfBell::process on both lanes.
    Pair process(Pair x)
    {
        const Pair d = x - ic2eq;
        const Pair bp = a1 * ic1eq + a2 * d;
        const Pair lp = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = flushTiny(splat(2.0) * bp - ic1eq);
        ic2eq = flushTiny(splat(2.0) * lp - ic2eq);
        return x + m1 * bp;
    }
};
} // namespace

void ProcessingChain::processBlock(const float* const* inputs, float* const* outputs,
                                   uint32_t frames, InputMode inputMode)
{
    if (frames == 0)
        return;
    const FlushDenormals flush;

    const bool mono = inputMode < kInputStereo;
    const float* inL = inputs[0];
    const float* inR = mono ? inputs[0] : inputs[1];
    float* outL = outputs[0];
    float* outR = mono ? nullptr : outputs[1];

    // Targets change only between blocks.
    const bool matchOn = targetValues[kParamMatch] > 0.5f;
    const bool processedOn = targetValues[kParamBypass] < 0.5f;
    const bool beforeOn = targetValues[kParamBefore] > 0.5f;
    const bool beforeOff = targetValues[kParamBefore] < 0.5f;
    const float beforeTarget = beforeOn ? 1.0f : 0.0f;
    const float listenTarget = targetValues[kParamListen] > 0.5f ? 1.0f : 0.0f;
    const double roleFactor = isBackingRole(targetValues[kParamRole]) ? 1.4 : 1.0;

    const RateCoefficients rc = rate;
    const double g = rc.smoothing;
    const Pair lowSplitStep = splat(rc.lowSplit);
    const Pair highSplitStep = splat(rc.highSplit);

    // Block-local copies of the running state; written back at the end of the block.
    Pair lowBand = load(lowSplit);
    Pair highBand = load(highSplit);
    Pair listenLowPair = load(listenLow);
    Pair listenHighPair = load(listenHigh);
    BellPair res{}, pres{};
    res.loadStates(resonanceSections);
    pres.loadStates(presenceSections);
    res.loadCoefficients(resonanceSections);
    pres.loadCoefficients(presenceSections);
    Pair powers{fullPowerEnv, lowPowerEnv};
    Pair peaks{sibilanceEnv, glueEnv};
    Pair levels{levelEnv, fastEnv};
    double slow = slowEnv;
    Pair cuts{essCutDb, lowCutDb};
    double glueCut = glueCutDb;
    const Pair powerStep = splat(rc.power);
    const Pair peakRelease{rc.sibilance[0], rc.glueEnv[0]};
    const Pair peakAttack{rc.sibilance[1], rc.glueEnv[1]};
    const Pair levelStep{rc.level, rc.fast};
    const Pair cutRelease{rc.essCut[0], rc.lowCut[0]};
    const Pair cutAttack{rc.essCut[1], rc.lowCut[1]};
    Pair matchPowers{inputPowerEnv, outputPowerEnv}; // clean input, processed path
    double match = matchGain;
    const Pair matchStep = splat(rc.match);
    uint64_t matchCount = matchSamples;
    float wet = wetAmount, before = beforeAmount, listenAmt = listenAmount;
    uint32_t pos = depthWritePos;
    uint32_t counter = designCounter;
    const uint32_t tap0 = depthTaps[0], tap1 = depthTaps[1], tap2 = depthTaps[2],
                   tap3 = depthTaps[3];

    // Peaks stay linear within the block: dB is monotonic, so one conversion at the end gives
    // the same meter as converting every sample.
    float inPeak = 0.0f;
    float outPeak = 0.0f;
    double reductionPeak = 0.0;
    double essReductionPeak = 0.0;

    // Once a pass of the smoothing leaves every value as it was, every later pass in this block
    // would too.
    bool smoothingSettled = false;

    // The block runs in chunks that end where the filters are next redesigned, so that one set
    // of coefficients serves a whole chunk. Each chunk runs in stages, each stage over every
    // sample of the chunk before the next starts: envelopes, reduction targets, smoothed
    // reductions with their gains, bells, colour, depth and width, output. A sample still sees
    // exactly the operations of the per-sample order (no stage reads what a later stage writes
    // for the same or an earlier sample); the stages only stop one sample's long chain of
    // dependent operations, and the library calls inside it, from stalling the next sample's.
    // One step of each crossfade follower.
    const auto stepWet = [&](float current, float mix)
    {
        const double wetTarget = processedOn ? static_cast<double>(mix) * 0.01 : 0.0;
        return static_cast<float>((wetTarget - static_cast<double>(current)) * rc.wet) + current;
    };
    const auto stepBefore = [&](float current)
    {
        float next = static_cast<float>(static_cast<double>(beforeTarget - current) * g) + current;
        // Snap so that A/B ends on exactly the clean input, and exactly off again.
        if (beforeOn && next > 0.9999)
            next = 1.0f;
        if (beforeOff && next < 1e-5)
            next = 0.0f;
        return next;
    };
    const auto stepListen = [&](float current)
    { return static_cast<float>(static_cast<double>(listenTarget - current) * g) + current; };

    ChunkScratch& c = scratch;
    // The per-sample copies of the smoothed values and what derives from them alone.
    const auto copySmoothed = [&](uint32_t k)
    {
        const double intensity = static_cast<double>(smoothedValues[kParamIntensity]) * 0.01;
        c.intensity[k] = intensity;
        c.lowAmount[k] = smoothedValues[kParamLow];
        c.essAmount[k] = smoothedValues[kParamEss];
        c.glueAmount[k] = smoothedValues[kParamGlue];
        c.punchAmount[k] = smoothedValues[kParamPunch];
        c.color[k] = static_cast<double>(smoothedValues[kParamColor]) * 0.002 * intensity;
        c.depth[k] =
            static_cast<double>(smoothedValues[kParamDepth]) * 0.01 * intensity * roleFactor * 0.28;
        c.width[k] = smoothedValues[kParamWidth];
        c.output[k] = smoothedValues[kParamOutput];
        c.mix[k] = smoothedValues[kParamMix];
        c.listenHz[k] = smoothedValues[kParamListenHz];
    };
    bool steadyCopies = false;
    uint32_t i = 0;
    while (i < frames)
    {
        const uint32_t n = std::min(frames - i, kDesignInterval - counter % kDesignInterval);

        // A chunk that starts settled keeps every smoothed value for its whole length; the
        // per-sample copies below then already hold them once they have been written for a
        // settled chunk of this block.
        const bool steady = smoothingSettled;
        if (steady)
        {
            if (counter % kDesignInterval == 0)
            {
                designFilters();
                res.loadCoefficients(resonanceSections);
                pres.loadCoefficients(presenceSections);
            }
            if (!steadyCopies)
            {
                for (uint32_t k = 0; k < kDesignInterval; ++k)
                    copySmoothed(k);
                steadyCopies = true;
            }
            counter += n;
        }
        else
            steadyCopies = false;
        const float steadyGIn = steady ? memoPowerOfTen(inputGain.key, inputGain.value,
                                                        smoothedValues[kParamInput], 20.0f)
                                       : 0.0f;

        // Stage 1: smoothing, design cadence, input stage, splits and the detectors' envelopes.
        for (uint32_t k = 0; k < n; ++k)
        {
            float gIn = steadyGIn;
            if (!steady)
            {
                if (!smoothingSettled)
                {
                    bool changed = false;
                    for (uint32_t p = 0; p < kInputParameterCount; ++p)
                    {
                        const float d = targetValues[p] - smoothedValues[p];
                        const float next = static_cast<float>(
                            static_cast<double>(smoothedValues[p]) + static_cast<double>(d) * g);
                        changed |= next != smoothedValues[p];
                        smoothedValues[p] = next;
                    }
                    smoothingSettled = !changed;
                }

                if (counter % kDesignInterval == 0)
                {
                    designFilters();
                    res.loadCoefficients(resonanceSections);
                    pres.loadCoefficients(presenceSections);
                }
                ++counter;
                copySmoothed(k);
                gIn = memoPowerOfTen(inputGain.key, inputGain.value, smoothedValues[kParamInput],
                                     20.0f);
            }

            // Input stage.
            const float cleanL = sanitiseSample(inL[i + k]);
            const float cleanR = sanitiseSample(inR[i + k]);
            c.cleanL[k] = cleanL;
            c.cleanR[k] = cleanR;
            inPeak = std::max(inPeak, std::fabs(cleanL));
            inPeak = std::max(inPeak, std::fabs(cleanR));
            const Pair work{static_cast<double>(cleanL * gIn), static_cast<double>(cleanR * gIn)};
            follow(lowBand, work, lowSplitStep);
            follow(highBand, work, highSplitStep);
            const Pair workSq = work * work;

            // Detectors, linked across both channels.
            const Pair hi = work - highBand;
            c.work[k] = work;
            c.high[k] = hi;
            c.low[k] = lowBand;
            const double hiPeak = std::max(std::fabs(hi[0]), std::fabs(hi[1]));
            const double fullPeak = std::max(std::fabs(work[0]), std::fabs(work[1]));

            // Followers that share an input or a kind go in pairs, as the lanes of one vector:
            // fewer values to keep in registers, the same operations on each.
            const Pair lowSq = lowBand * lowBand;
            follow(powers, Pair{0.5 * (workSq[0] + workSq[1]), 0.5 * (lowSq[0] + lowSq[1])},
                   powerStep);
            c.fullPow[k] = powers[0];
            c.lowPow[k] = powers[1];
            peakFollow(peaks, Pair{hiPeak, fullPeak}, peakRelease, peakAttack);
            follow(levels, splat(fullPeak), levelStep);
            follow(slow, fullPeak, rc.slow);
            c.sibilance[k] = peaks[0];
            c.glueLevel[k] = peaks[1];
            c.level[k] = levels[0];
            c.fast[k] = levels[1];
            c.slow[k] = slow;
        }

        // Stage 2: the targets of the low-band, sibilance and glue reductions and the transient
        // gain; each depends on this sample's envelopes only. The logarithms go out in one batch
        // between a pass that finds which samples need one and a pass that uses them.
        uint32_t logCount = 0;
        for (uint32_t k = 0; k < n; ++k)
        {
            // q only matters when it can be multiplied by something non-zero, and it is limited
            // to 0..12: below -32 dB it is 0, above about -20 dB it is 12, whatever the
            // logarithm says.
            bool sibilanceLog = false;
            float essQ = 0.0f;
            if (c.essAmount[k] != 0.0f)
            {
                float r = static_cast<float>((c.sibilance[k] / (c.level[k] + 1e-8) - 0.18) / 0.45);
                r = std::max(std::min(r, 1.0f), 0.0f);
                c.essRatio[k] = r;
                const float sibilance = static_cast<float>(c.sibilance[k]);
                if (r != 0.0f && sibilance > 0.025f)
                {
                    if (sibilance >= 0.1001f)
                        essQ = 12.0f;
                    else
                    {
                        c.logIn[logCount++] = dbArgument(sibilance);
                        sibilanceLog = true;
                    }
                }
            }
            c.sibilanceLog[k] = sibilanceLog;
            c.essQ[k] = essQ;

            // Threshold -18 dBFS, 0.4 dB per dB above it, at most 4 dB. Below about -18.4 dB
            // the reduction is 0 and above about -8 dB it is capped, so the logarithm is only
            // needed in between; with `glue` at 0 the target is 0 whatever the level.
            const float glueLevel = static_cast<float>(c.glueLevel[k]);
            bool glueLog = false;
            double over = 0.0;
            if (c.glueAmount[k] != 0.0f && glueLevel > 0.12f)
            {
                if (glueLevel >= 0.4f)
                    over = 4.0;
                else
                {
                    c.logIn[logCount++] = dbArgument(glueLevel);
                    glueLog = true;
                }
            }
            c.glueLog[k] = glueLog;
            c.glueOver[k] = over;
        }
        if (logCount != 0)
            math->log10(c.logIn, c.logOut, logCount);

        uint32_t logNext = 0;
        for (uint32_t k = 0; k < n; ++k)
        {
            const double intensity = c.intensity[k];
            const float smLow = c.lowAmount[k];
            const float smEss = c.essAmount[k];
            const float smGlue = c.glueAmount[k];
            const float smPunch = c.punchAmount[k];

            double lowTarget = 0.0;
            // With `low` at 0 the target is a zero whatever the ratio.
            if (c.fullPow[k] > 1e-10 && smLow != 0.0f)
            {
                const double ratio = c.lowPow[k] / c.fullPow[k];
                float e = static_cast<float>((ratio - 0.38) * 12.0);
                e = std::max(std::min(e, 4.0f), 0.0f);
                lowTarget = static_cast<double>(e * smLow) * 0.01 * intensity;
            }
            c.lowTarget[k] = lowTarget;

            double essTarget = 0.0;
            if (smEss != 0.0f)
            {
                float q = c.essQ[k];
                if (c.sibilanceLog[k])
                {
                    q = dbFromLog10(c.logOut[logNext++]) + 32.0f;
                    q = std::max(std::min(q, 12.0f), 0.0f);
                }
                essTarget = static_cast<double>(q * c.essRatio[k] * smEss) * 0.01 * intensity;
            }
            c.essTarget[k] = essTarget;

            double over = c.glueOver[k];
            if (c.glueLog[k])
            {
                const float levelDb = dbFromLog10(c.logOut[logNext++]);
                over = std::min(std::max(static_cast<double>(levelDb) + 18.0, 0.0) * 0.4, 4.0);
            }
            c.glueTarget[k] = over * static_cast<double>(smGlue) * 0.01 * intensity;

            // With `punch` at 0 the transient gain is a zero (of either sign) whatever j is, and
            // either zero gives the same dynamic gain.
            double punchDb = 0.0;
            if (smPunch != 0.0f)
            {
                float j = static_cast<float>((c.fast[k] - c.slow[k]) / (c.slow[k] + 0.01));
                j = std::max(std::min(j, 1.0f), 0.0f);
                punchDb = static_cast<double>(j * smPunch) * 0.025 * intensity;
            }
            c.punchDb[k] = punchDb;
        }

        // Stage 3: the smoothed reductions, then their gains in one batch, single precision
        // from the dB figures.
        float* const lowDb = c.gainDb;
        float* const essDb = c.gainDb + n;
        float* const dynamicDb = c.gainDb + 2 * n;
        for (uint32_t k = 0; k < n; ++k)
        {
            peakFollow(cuts, Pair{c.essTarget[k], c.lowTarget[k]}, cutRelease, cutAttack);
            follow(glueCut, c.glueTarget[k], rc.glueCut);
            const double essCut = cuts[0];
            const double lowCut = cuts[1];

            // Reduction meters: narrowing is monotonic, so the block's largest double narrows
            // to the largest single.
            reductionPeak = std::max(reductionPeak, glueCut + lowCut);
            essReductionPeak = std::max(essReductionPeak, essCut);

            lowDb[k] = static_cast<float>(lowCut);
            essDb[k] = static_cast<float>(essCut);
            dynamicDb[k] = static_cast<float>(c.punchDb[k] - glueCut);
        }
        gainsOf(lowDb, -20.0f, c.gain, n, lowGain);
        gainsOf(essDb, -20.0f, c.gain + n, n, essGain);
        gainsOf(dynamicDb, 20.0f, c.gain + 2 * n, n, dynamicGain);
        for (uint32_t k = 0; k < n; ++k)
        {
            c.lowFactor[k] = static_cast<double>(c.gain[k] - 1.0f);
            c.essFactor[k] = static_cast<double>(c.gain[n + k] - 1.0f);
            c.dynamicGain[k] = static_cast<double>(c.gain[2 * n + k]);
        }

        // Stage 4: band reductions, the two bells and the dynamic gain, both channels at once.
        for (uint32_t k = 0; k < n; ++k)
        {
            Pair x =
                c.work[k] + (c.high[k] * splat(c.essFactor[k]) + c.low[k] * splat(c.lowFactor[k]));
            x = res.process(x);
            x = pres.process(x);
            c.work[k] = x * splat(c.dynamicGain[k]);
        }

        // Stage 5: colour. With none the tanh term is a signed zero and adding it leaves the
        // linear part as it is.
        bool coloured = false;
        for (uint32_t k = 0; k < n; ++k)
            coloured |= c.color[k] != 0.0;
        if (coloured)
        {
            for (uint32_t k = 0; k < n; ++k)
            {
                c.shapeIn[2 * k] = 1.5 * c.work[k][0];
                c.shapeIn[2 * k + 1] = 1.5 * c.work[k][1];
            }
            math->tanh(c.shapeIn, c.shapeOut, 2 * n);
        }
        for (uint32_t k = 0; k < n; ++k)
        {
            const double col = c.color[k];
            const Pair a = c.work[k] * splat(1.0 - col);
            if (col != 0.0)
            {
                const Pair shaped{c.shapeOut[2 * k], c.shapeOut[2 * k + 1]};
                c.work[k] = shaped * splat(col) / splat(1.5) + a;
            }
            else
                c.work[k] = a;
        }

        // Stage 6: depth taps (read before the write), width and the level measurement, on the
        // clean input before the input gain and on the processed path before the output and
        // match gains.
        for (uint32_t k = 0; k < n; ++k)
        {
            const Pair sat = c.work[k];
            const Pair t0 = readFrame(depthLine[(pos - tap0) & kDepthLineMask]);
            const Pair t1 = readFrame(depthLine[(pos - tap1) & kDepthLineMask]);
            const Pair t2 = readFrame(depthLine[(pos - tap2) & kDepthLineMask]);
            const Pair t3 = readFrame(depthLine[(pos - tap3) & kDepthLineMask]);
            const Pair taps = ((splat(kDepthTapWeights[0]) * t0 + splat(kDepthTapWeights[1]) * t1) +
                               splat(kDepthTapWeights[2]) * t2) +
                              splat(kDepthTapWeights[3]) * t3;
            writeFrame(depthLine[pos], sat);
            const Pair processed = sat + taps * splat(c.depth[k]);
            pos = (pos + 1) & kDepthLineMask;

            const double mid = (processed[0] + processed[1]) * 0.5;
            const double side =
                static_cast<double>(c.width[k]) * ((processed[0] - processed[1]) * 0.5) * 0.01;
            const double L = mid + side;
            const double R = mid - side;
            c.work[k] = Pair{L, R};

            const double xL = static_cast<double>(c.cleanL[k]);
            const double xR = static_cast<double>(c.cleanR[k]);
            follow(matchPowers, Pair{0.5 * (xL * xL + xR * xR), 0.5 * (L * L + R * R)}, matchStep);
            c.inPow[k] = matchPowers[0];
            c.outPow[k] = matchPowers[1];
        }

        // Stage 7: level match, crossfades and output. In a settled chunk the output gain and
        // the listen poles hold still, and so do the crossfades once a step leaves them exactly
        // where they were: the next step has the same inputs and gives the same result.
        bool crossfadesFixed = false;
        double steadyGOut = 0.0;
        if (steady)
        {
            steadyGOut = static_cast<double>(
                memoPowerOfTen(outputGain.key, outputGain.value, c.output[0], 20.0f));
            if (!(c.listenHz[0] == listenPoles.listenHz))
                updateListenPoles(c.listenHz[0]);
            crossfadesFixed = sameBits(stepWet(wet, c.mix[0]), wet) &&
                              sameBits(stepBefore(before), before) &&
                              sameBits(stepListen(listenAmt), listenAmt);
        }
        // The count only grows (it would take millions of years to wrap), so once its first
        // value in this chunk is past half a second, every later one is too.
        const bool matchWarm = static_cast<double>(matchCount + 1) > rc.halfSecond;
        for (uint32_t k = 0; k < n; ++k)
        {
            ++matchCount;
            double m = 1.0;
            if (matchOn && (matchWarm || static_cast<double>(matchCount) > rc.halfSecond) &&
                c.inPow[k] > 1e-8 && c.outPow[k] > 1e-8)
            {
                m = std::sqrt(c.inPow[k] / c.outPow[k]);
                m = std::max(std::min(m, 2.0), 0.5);
            }
            match = match + (m - match) * g;

            double gOut = steadyGOut;
            if (!crossfadesFixed)
            {
                wet = stepWet(wet, c.mix[k]);
                before = stepBefore(before);
                listenAmt = stepListen(listenAmt);
            }
            if (!steady)
            {
                gOut = static_cast<double>(
                    memoPowerOfTen(outputGain.key, outputGain.value, c.output[k], 20.0f));
                if (!(c.listenHz[k] == listenPoles.listenHz))
                    updateListenPoles(c.listenHz[k]);
            }
            const double listen = static_cast<double>(listenAmt);
            const double amount = static_cast<double>((1.0f - before) * wet);
            const double L = c.work[k][0];
            const double R = c.work[k][1];
            const float cleanL = c.cleanL[k];
            const float cleanR = c.cleanR[k];
            const double xL = static_cast<double>(cleanL);
            const double xR = static_cast<double>(cleanR);

            if (mono)
            {
                // Only the left listen followers run: there is no right output to feed.
                const double source = (L + R) * 0.5;
                const double wetSample = gOut * match * source;
                listenHighPair[0] =
                    listenHighPair[0] + (xL - listenHighPair[0]) * listenPoles.highStep;
                listenLowPair[0] = listenLowPair[0] + (xL - listenLowPair[0]) * listenPoles.lowStep;
                const double band = listenHighPair[0] - listenLowPair[0];
                const double y = wetSample + (band - wetSample) * listen;
                const double out = xL + (y - xL) * amount;
                // A finite double can still overflow single precision; the host gets the clean
                // input for that sample rather than an infinity.
                const float sample = static_cast<float>(out);
                const float written = std::isfinite(sample) ? sample : cleanL;
                outL[i + k] = written;
                outPeak = std::max(outPeak, std::fabs(written));
            }
            else
            {
                const Pair clean{xL, xR};
                const Pair wetPair = splat(gOut * match) * Pair{L, R};
                follow(listenHighPair, clean, splat(listenPoles.highStep));
                follow(listenLowPair, clean, splat(listenPoles.lowStep));
                const Pair band = listenHighPair - listenLowPair;
                const Pair y = wetPair + (band - wetPair) * splat(listen);
                const Pair out = clean + (y - clean) * splat(amount);
                const float sampleL = static_cast<float>(out[0]);
                const float sampleR = static_cast<float>(out[1]);
                const float writtenL = std::isfinite(sampleL) ? sampleL : cleanL;
                const float writtenR = std::isfinite(sampleR) ? sampleR : cleanR;
                outL[i + k] = writtenL;
                outR[i + k] = writtenR;
                outPeak = std::max(outPeak, std::max(std::fabs(writtenL), std::fabs(writtenR)));
            }
        }
        i += n;
    }

    store(lowSplit, lowBand);
    store(highSplit, highBand);
    store(listenLow, listenLowPair);
    store(listenHigh, listenHighPair);
    res.storeStates(resonanceSections);
    pres.storeStates(presenceSections);
    fullPowerEnv = powers[0];
    lowPowerEnv = powers[1];
    sibilanceEnv = peaks[0];
    glueEnv = peaks[1];
    levelEnv = levels[0];
    fastEnv = levels[1];
    slowEnv = slow;
    glueCutDb = glueCut;
    essCutDb = cuts[0];
    lowCutDb = cuts[1];
    inputPowerEnv = matchPowers[0];
    outputPowerEnv = matchPowers[1];
    matchGain = match;
    matchSamples = matchCount;
    wetAmount = wet;
    beforeAmount = before;
    listenAmount = listenAmt;
    depthWritePos = pos;
    designCounter = counter;

    meters.inPeakDb = std::max(meters.inPeakDb, dbOf(inPeak));
    meters.outPeakDb = std::max(meters.outPeakDb, dbOf(outPeak));
    meters.reductionDb = std::max(meters.reductionDb, static_cast<float>(reductionPeak));
    meters.essReductionDb = std::max(meters.essReductionDb, static_cast<float>(essReductionPeak));
}

} // namespace velmora
