#include "ProcessingChain.hpp"

#include "CpuClones.hpp"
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
    return 1.0 - maths::exp(-1.0 / (seconds * fs));
}

// Step (1 - pole) of a one-pole follower with a corner frequency in Hz.
inline double stepForFrequency(double freqHz, double fs)
{
    return 1.0 - maths::exp(-kTwoPi * freqHz / fs);
}

inline void follow(double& state, double input, double step)
{
    state = state + (input - state) * step;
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
    const double g = maths::tan(freqHz * kPi / fs);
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

// Four samples side by side, in double and in single precision, with the masks their comparisons
// give. Each lane gets exactly the IEEE operations the scalar arithmetic would, in the same
// order: conversions round to nearest as a cast does, and a select keeps what the scalar branch
// would have computed.
using Quad = double __attribute__((vector_size(32)));
using QuadMask = long long __attribute__((vector_size(32)));
using QuadF = float __attribute__((vector_size(16)));
using QuadFMask = int __attribute__((vector_size(16)));

template <class V, class T> inline V loadLanes(const T* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Quad loadQuad(const double* p)
{
    return loadLanes<Quad>(p);
}
inline QuadF loadQuad(const float* p)
{
    return loadLanes<QuadF>(p);
}
inline QuadFMask loadQuad(const int32_t* p)
{
    return loadLanes<QuadFMask>(p);
}
template <class T, class V> inline void storeQuad(T* p, V v)
{
    static_assert(sizeof(T) * 4 == sizeof(V), "four lanes");
    std::memcpy(p, &v, sizeof v);
}
inline Quad splatQuad(double x)
{
    return Quad{x, x, x, x};
}
inline QuadF splatF(float x)
{
    return QuadF{x, x, x, x};
}
inline QuadF narrow(Quad v)
{
    return __builtin_convertvector(v, QuadF);
}
inline Quad widen(QuadF v)
{
    return __builtin_convertvector(v, Quad);
}
inline QuadMask widen(QuadFMask m)
{
    return __builtin_convertvector(m, QuadMask);
}
inline bool anyLane(QuadMask m)
{
    return (m[0] | m[1] | m[2] | m[3]) != 0;
}
inline QuadF dbFromLog10(QuadF log10OfArgument)
{
    return 20.0f * log10OfArgument;
}
// std::min(x, high) then std::max(that, low), lane by lane.
inline QuadF limited(QuadF x, float low, float high)
{
    const QuadF upper = (splatF(high) < x) ? splatF(high) : x;
    return (upper < splatF(low)) ? splatF(low) : upper;
}
inline Quad atLeast(Quad x, double low) // std::max(x, low)
{
    return (x < splatQuad(low)) ? splatQuad(low) : x;
}
inline Quad atMost(Quad x, double high) // std::min(x, high)
{
    return (splatQuad(high) < x) ? splatQuad(high) : x;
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
    startAtTargets = true;
    for (uint32_t t = 0; t < kDepthTapCount; ++t)
        depthTaps[t] = static_cast<uint32_t>(kDepthTapSeconds[t] * chainSampleRate);
    computeRateCoefficients();
    // What the batches give for reductions of +0 dB and a dynamic gain of 0 dB.
    restCutFactor = static_cast<double>(maths::exp10f(0.0f / -20.0f) - 1.0f);
    restDynamicGain = static_cast<double>(maths::exp10f(0.0f / 20.0f));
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
        maths::exp10((-static_cast<double>(resonanceValue) * intensity) / 40.0);
    const double resFreq = std::max(std::min(static_cast<double>(resHzValue), limitHz), 20.0);
    const BellDesign resonance = designBell(resFreq, 2.8, resAmplitude, fs);

    const double presenceFreq = std::max(std::min(backing ? 2800.0 : 3200.0, limitHz), 20.0);
    const double presenceDb =
        (backing ? -1.0 : 1.0) * static_cast<double>(presenceValue) * 0.025 * intensity;
    const double presenceAmplitude = maths::exp10(presenceDb / 40.0);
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
        value = maths::exp10f(exponentSource / divisor);
    }
    return value;
}
} // namespace

bool ProcessingChain::Memo::serves(const float* gainDb, uint32_t count) const
{
    // A reduction at rest (none at all, most of the time) keeps one figure for a whole chunk;
    // a moving one usually shows it at the first sample.
    bool unchanged = true;
    for (uint32_t k = 0; k < count && unchanged; ++k)
        unchanged = gainDb[k] == key;
    return unchanged;
}

void ProcessingChain::gainsOf(const float* gainDb, float divisor, float* gain, uint32_t count,
                              Memo& memo) const
{
    if (memo.serves(gainDb, count))
    {
        std::fill(gain, gain + count, memo.value);
        return;
    }
    batches->exp10OfQuotients(gainDb, divisor, gain, count);
    memo.key = gainDb[count - 1];
    memo.value = gain[count - 1];
}

void ProcessingChain::bandGainsOf(const float* gainDb, float* gain, uint32_t count)
{
    // The two band reductions share their divisor and sit side by side: when both moved, as
    // they usually do together, one batch serves both.
    if (lowCutGainMemo.serves(gainDb, count) || essCutGainMemo.serves(gainDb + count, count))
    {
        gainsOf(gainDb, -20.0f, gain, count, lowCutGainMemo);
        gainsOf(gainDb + count, -20.0f, gain + count, count, essCutGainMemo);
        return;
    }
    batches->exp10OfQuotients(gainDb, -20.0f, gain, 2 * count);
    lowCutGainMemo.key = gainDb[count - 1];
    lowCutGainMemo.value = gain[count - 1];
    essCutGainMemo.key = gainDb[2 * count - 1];
    essCutGainMemo.value = gain[2 * count - 1];
}

namespace
{
// Left and right as the two lanes of one vector: each lane gets exactly the IEEE operations the
// scalar arithmetic would, in the same order, so the results are the same to the bit.
using Pair = double __attribute__((vector_size(16)));
using PairMask = long long __attribute__((vector_size(16)));

inline bool isPositiveZero(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == 0;
}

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
// Correctly rounded in each lane, as std::sqrt is.
inline Pair squareRoot(Pair x)
{
#if defined(__SSE2__)
    return (Pair)_mm_sqrt_pd((__m128d)x);
#else
    return Pair{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}
inline Quad squareRoot(Quad x)
{
    const Pair low = squareRoot(Pair{x[0], x[1]});
    const Pair high = squareRoot(Pair{x[2], x[3]});
    return Quad{low[0], low[1], high[0], high[1]};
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

// The two bands' sections for both channels, as the four lanes of one vector: resonance left and
// right, then presence left and right; states held for the duration of a block. The presence
// section takes what the resonance section gave, so its lanes run one sample behind: one step
// feeds the resonance lanes sample k and the presence lanes the resonance output of sample k - 1.
struct BellChain
{
    Quad a1, a2, a3, m1, ic1eq, ic2eq;

    static constexpr QuadMask kResonanceLanes{-1, -1, 0, 0};
    static constexpr QuadMask kPresenceLanes{0, 0, -1, -1};

    template <class Field>
    static Quad lanes(const std::array<SvfBell, 2>& resonance,
                      const std::array<SvfBell, 2>& presence, Field field)
    {
        return Quad{resonance[0].*field, resonance[1].*field, presence[0].*field,
                    presence[1].*field};
    }
    void loadCoefficients(const std::array<SvfBell, 2>& resonance,
                          const std::array<SvfBell, 2>& presence)
    {
        a1 = lanes(resonance, presence, &SvfBell::a1);
        a2 = lanes(resonance, presence, &SvfBell::a2);
        a3 = lanes(resonance, presence, &SvfBell::a3);
        m1 = lanes(resonance, presence, &SvfBell::m1);
    }
    void loadStates(const std::array<SvfBell, 2>& resonance,
                    const std::array<SvfBell, 2>& presence)
    {
        ic1eq = lanes(resonance, presence, &SvfBell::ic1eq);
        ic2eq = lanes(resonance, presence, &SvfBell::ic2eq);
    }
    void storeStates(std::array<SvfBell, 2>& resonance, std::array<SvfBell, 2>& presence) const
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            resonance[c].ic1eq = ic1eq[c];
            resonance[c].ic2eq = ic2eq[c];
            presence[c].ic1eq = ic1eq[2 + c];
            presence[c].ic2eq = ic2eq[2 + c];
        }
    }

    static Quad flushTiny(Quad v)
    {
        const QuadMask magnitude = (QuadMask)v & 0x7fffffffffffffffLL;
        const QuadMask tiny = (Quad)magnitude < kFlushFloor;
        return (Quad)((QuadMask)v & ~tiny);
    }

    // SvfBell::process on every lane.
    Quad process(Quad x)
    {
        const Quad d = x - ic2eq;
        const Quad bp = a1 * ic1eq + a2 * d;
        const Quad lp = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = flushTiny(2.0 * bp - ic1eq);
        ic2eq = flushTiny(2.0 * lp - ic2eq);
        return x + m1 * bp;
    }

    // A step of the sections in `active` alone: the other lanes' states stay as they were.
    Quad process(Quad x, QuadMask active)
    {
        const Quad ic1Before = ic1eq;
        const Quad ic2Before = ic2eq;
        const Quad y = process(x);
        ic1eq = active ? ic1eq : ic1Before;
        ic2eq = active ? ic2eq : ic2Before;
        return y;
    }
};

// The output guard: a finite double can still overflow single precision; the host gets the
// clean input for that sample rather than an infinity.
inline float guardOutput(double out, float clean)
{
    const float sample = static_cast<float>(out);
    return std::isfinite(sample) ? sample : clean;
}
} // namespace

// The stages of processBlock, and what stays fixed or runs through a block. Every stage and
// every per-sample step is forced inline: after inlining, processBlock is one function again,
// the block's settings and running state are locals whose address never escapes, and the
// compiler keeps them in registers through each stage's loop as it would plain variables.
#define VELMORA_STAGE inline __attribute__((always_inline))

// What stays fixed for a block: the channels, the switches read from the targets (they change
// only between blocks), the depth taps and the follower steps. The steps are a copy, so that no
// store to the scratch can be taken to change them.
struct ProcessingChain::BlockSettings
{
    bool mono; // a mono block reads input 0 for both channels and writes output 0 alone
    const float* inL;
    const float* inR;
    float* outL;
    float* outR; // null in a mono block
    bool matchOn;
    bool processedOn;
    bool beforeOn;
    bool beforeOff;
    float beforeTarget;
    float listenTarget;
    double depthRoleFactor;
    uint32_t depthTaps[kDepthTapCount];
    RateCoefficients steps;

    // One step of each crossfade follower.
    float stepWet(float current, float mix) const
    {
        const double wetTarget = processedOn ? static_cast<double>(mix) * 0.01 : 0.0;
        return static_cast<float>((wetTarget - static_cast<double>(current)) * steps.wet) + current;
    }
    float stepBefore(float current) const
    {
        float next =
            static_cast<float>(static_cast<double>(beforeTarget - current) * steps.smoothing) +
            current;
        // Snap so that A/B ends on exactly the clean input, and exactly off again.
        if (beforeOn && next > 0.9999)
            next = 1.0f;
        if (beforeOff && next < 1e-5)
            next = 0.0f;
        return next;
    }
    float stepListen(float current) const
    {
        return static_cast<float>(static_cast<double>(listenTarget - current) * steps.smoothing) +
               current;
    }
};

// The chain's running state while a block runs, loaded from the members at block start and
// stored back at block end. Followers that share an input or a kind go in pairs, as the lanes of
// one vector: fewer values to keep in registers, the same operations on each.
struct ProcessingChain::BlockState
{
    Pair lowSplit;  // one-pole low-pass at 130 Hz
    Pair highSplit; // one-pole low-pass near 5.2 kHz
    BellChain bells;
    Pair fullAndLowPower;     // fullPowerEnv, lowPowerEnv
    Pair sibilanceAndGlueEnv; // sibilanceEnv, glueEnv
    Pair levelAndFastEnv;     // levelEnv, fastEnv
    double slowEnv;
    Pair essAndLowCutDb; // essCutDb, lowCutDb
    double glueCutDb;
    Pair matchPowers; // inputPowerEnv, outputPowerEnv
    double matchGain;
    uint64_t matchSamples;
    Pair listenLow;  // one-pole low-pass at 0.7 f
    Pair listenHigh; // one-pole low-pass at 1.4 f
    float wetAmount;
    float beforeAmount;
    float listenAmount;
    uint32_t depthWritePos;
    uint32_t designCounter;
    // Once a pass of the smoothing leaves every value as it was, every later pass in this block
    // would too.
    bool smoothingSettled;
    // The per-sample controls hold the settled values in every slot of the chunk.
    bool settledControls;
    // Which of the stages that may rest the chunk's controls put to work.
    StagesInUse stagesInUse;
    // The tone path's gain factors hold the constants of idle dynamics in every slot.
    bool idleFactors;

    // Peaks stay linear within the block: dB is monotonic, so one conversion at the end gives
    // the same meter as converting every sample.
    float inPeak;
    float outPeak;
    double reductionPeak;
    double essReductionPeak;
};

VELMORA_STAGE ProcessingChain::BlockSettings
ProcessingChain::settingsForBlock(const float* const* inputs, float* const* outputs,
                                  InputMode inputMode) const
{
    BlockSettings settings{};
    settings.mono = inputMode < kInputStereo;
    settings.inL = inputs[0];
    settings.inR = settings.mono ? inputs[0] : inputs[1];
    settings.outL = outputs[0];
    settings.outR = settings.mono ? nullptr : outputs[1];
    settings.matchOn = targetValues[kParamMatch] > 0.5f;
    settings.processedOn = targetValues[kParamBypass] < 0.5f;
    settings.beforeOn = targetValues[kParamBefore] > 0.5f;
    settings.beforeOff = targetValues[kParamBefore] < 0.5f;
    settings.beforeTarget = settings.beforeOn ? 1.0f : 0.0f;
    settings.listenTarget = targetValues[kParamListen] > 0.5f ? 1.0f : 0.0f;
    settings.depthRoleFactor = isBackingRole(targetValues[kParamRole]) ? 1.4 : 1.0;
    for (uint32_t t = 0; t < kDepthTapCount; ++t)
        settings.depthTaps[t] = depthTaps[t];
    settings.steps = rate;
    return settings;
}

VELMORA_STAGE void ProcessingChain::loadBlockState(BlockState& state) const
{
    state.lowSplit = load(lowSplit);
    state.highSplit = load(highSplit);
    state.bells.loadStates(resonanceSections, presenceSections);
    state.bells.loadCoefficients(resonanceSections, presenceSections);
    state.fullAndLowPower = Pair{fullPowerEnv, lowPowerEnv};
    state.sibilanceAndGlueEnv = Pair{sibilanceEnv, glueEnv};
    state.levelAndFastEnv = Pair{levelEnv, fastEnv};
    state.slowEnv = slowEnv;
    state.essAndLowCutDb = Pair{essCutDb, lowCutDb};
    state.glueCutDb = glueCutDb;
    state.matchPowers = Pair{inputPowerEnv, outputPowerEnv};
    state.matchGain = matchGain;
    state.matchSamples = matchSamples;
    state.listenLow = load(listenLow);
    state.listenHigh = load(listenHigh);
    state.wetAmount = wetAmount;
    state.beforeAmount = beforeAmount;
    state.listenAmount = listenAmount;
    state.depthWritePos = depthWritePos;
    state.designCounter = designCounter;
    state.smoothingSettled = false;
    state.settledControls = false;
    state.idleFactors = false;
    state.stagesInUse = StagesInUse{};
    state.inPeak = 0.0f;
    state.outPeak = 0.0f;
    state.reductionPeak = 0.0;
    state.essReductionPeak = 0.0;
}

VELMORA_STAGE void ProcessingChain::storeBlockState(const BlockState& state)
{
    store(lowSplit, state.lowSplit);
    store(highSplit, state.highSplit);
    store(listenLow, state.listenLow);
    store(listenHigh, state.listenHigh);
    state.bells.storeStates(resonanceSections, presenceSections);
    fullPowerEnv = state.fullAndLowPower[0];
    lowPowerEnv = state.fullAndLowPower[1];
    sibilanceEnv = state.sibilanceAndGlueEnv[0];
    glueEnv = state.sibilanceAndGlueEnv[1];
    levelEnv = state.levelAndFastEnv[0];
    fastEnv = state.levelAndFastEnv[1];
    slowEnv = state.slowEnv;
    glueCutDb = state.glueCutDb;
    essCutDb = state.essAndLowCutDb[0];
    lowCutDb = state.essAndLowCutDb[1];
    inputPowerEnv = state.matchPowers[0];
    outputPowerEnv = state.matchPowers[1];
    matchGain = state.matchGain;
    matchSamples = state.matchSamples;
    wetAmount = state.wetAmount;
    beforeAmount = state.beforeAmount;
    listenAmount = state.listenAmount;
    depthWritePos = state.depthWritePos;
    designCounter = state.designCounter;
}

// ---------------------------------------------------------------------------------------------
// Parameter smoothing, design cadence and controls

// One 20 ms step of every smoothed parameter toward its target; true if any value moved.
VELMORA_STAGE bool ProcessingChain::stepSmoothing(double step)
{
    bool changed = false;
    for (uint32_t p = 0; p < kInputParameterCount; ++p)
    {
        const float distance = targetValues[p] - smoothedValues[p];
        const float next = static_cast<float>(static_cast<double>(smoothedValues[p]) +
                                              static_cast<double>(distance) * step);
        changed |= next != smoothedValues[p];
        smoothedValues[p] = next;
    }
    return changed;
}

// The filters are redesigned every kDesignInterval samples, on the first sample of a chunk.
VELMORA_STAGE void ProcessingChain::redesignOnCadence(BlockState& state)
{
    if (state.designCounter % kDesignInterval == 0)
    {
        designFilters();
        state.bells.loadCoefficients(resonanceSections, presenceSections);
    }
}

// Sample k's controls: copies of the smoothed values and what derives from them alone, the
// input and output gains and the listen poles among them.
VELMORA_STAGE void ProcessingChain::recordControls(const BlockSettings& settings, uint32_t k)
{
    const double intensity = static_cast<double>(smoothedValues[kParamIntensity]) * 0.01;
    scratch.intensity[k] = intensity;
    scratch.lowAmount[k] = smoothedValues[kParamLow];
    scratch.essAmount[k] = smoothedValues[kParamEss];
    scratch.glueAmount[k] = smoothedValues[kParamGlue];
    scratch.punchAmount[k] = smoothedValues[kParamPunch];
    scratch.colourAmount[k] = static_cast<double>(smoothedValues[kParamColor]) * 0.002 * intensity;
    scratch.depthAmount[k] = static_cast<double>(smoothedValues[kParamDepth]) * 0.01 * intensity *
                             settings.depthRoleFactor * 0.28;
    scratch.width[k] = smoothedValues[kParamWidth];
    scratch.mix[k] = smoothedValues[kParamMix];
    scratch.inputGain[k] =
        memoPowerOfTen(inputGainMemo.key, inputGainMemo.value, smoothedValues[kParamInput], 20.0f);
    scratch.outputGain[k] = static_cast<double>(memoPowerOfTen(
        outputGainMemo.key, outputGainMemo.value, smoothedValues[kParamOutput], 20.0f));
    updateListenPoles(smoothedValues[kParamListenHz]);
    scratch.listenLowStep[k] = listenPoles.lowStep;
    scratch.listenHighStep[k] = listenPoles.highStep;
}

// A chunk that starts settled keeps every smoothed value for its whole length: its controls
// are recorded once, in every slot, and serve each later settled chunk of the block as they
// are. A gliding chunk smooths, and records the controls, sample by sample.
VELMORA_STAGE void ProcessingChain::smoothParameters(BlockState& state,
                                                     const BlockSettings& settings, uint32_t count,
                                                     bool settled)
{
    if (settled)
    {
        redesignOnCadence(state);
        if (!state.settledControls)
        {
            for (uint32_t k = 0; k < kDesignInterval; ++k)
                recordControls(settings, k);
            state.settledControls = true;
            state.stagesInUse = StagesInUse{};
            noteStagesInUse(state.stagesInUse, 0);
        }
        state.designCounter += count;
        return;
    }
    state.settledControls = false;
    state.stagesInUse = StagesInUse{};
    for (uint32_t k = 0; k < count; ++k)
    {
        if (!state.smoothingSettled)
            state.smoothingSettled = !stepSmoothing(settings.steps.smoothing);
        redesignOnCadence(state);
        ++state.designCounter;
        recordControls(settings, k);
        noteStagesInUse(state.stagesInUse, k);
    }
}

// Which of the stages that may rest sample k's controls put to work.
VELMORA_STAGE void ProcessingChain::noteStagesInUse(StagesInUse& inUse, uint32_t k) const
{
    inUse.dynamics |= (scratch.lowAmount[k] != 0.0f) | (scratch.essAmount[k] != 0.0f) |
                      (scratch.glueAmount[k] != 0.0f) | (scratch.punchAmount[k] != 0.0f);
    inUse.colour |= scratch.colourAmount[k] != 0.0;
    inUse.depth |= scratch.depthAmount[k] != 0.0;
}

// ---------------------------------------------------------------------------------------------
// Input stage and detectors

// The input stage of samples k to k + 3, one channel: the sanitised input, its peak and the
// input-gained sample in single precision. Four frames read at once must all lie in the block.
VELMORA_STAGE void ProcessingChain::inputQuad(const float* in, float* clean, float* gained,
                                              uint32_t k, float& peak)
{
    const QuadF x = loadQuad(in);
    // sanitiseSample on each lane: non-finite counts as silence, then the limits.
    const QuadFMask finite = ((QuadFMask)x & 0x7fffffff) < 0x7f800000;
    QuadF v = finite ? x : splatF(0.0f);
    v = (v < splatF(-kInputLimit)) ? splatF(-kInputLimit) : v;
    v = (splatF(kInputLimit) < v) ? splatF(kInputLimit) : v;
    storeQuad(clean + k, v);
    storeQuad(gained + k, v * loadQuad(scratch.inputGain + k));
    const QuadF magnitude = (QuadF)((QuadFMask)v & 0x7fffffff);
    const float largest =
        std::max(std::max(magnitude[0], magnitude[1]), std::max(magnitude[2], magnitude[3]));
    peak = std::max(peak, largest);
}

// The input stage of a chunk, both channels, four frames at a time and the rest one by one. The
// peak is the largest magnitude, the same in any order.
VELMORA_STAGE void ProcessingChain::inputStage(BlockState& state, const BlockSettings& settings,
                                               uint32_t offset, uint32_t count)
{
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        inputQuad(settings.inL + offset + k, scratch.cleanL, scratch.gainedL, k, state.inPeak);
        inputQuad(settings.inR + offset + k, scratch.cleanR, scratch.gainedR, k, state.inPeak);
    }
    for (; k < count; ++k)
    {
        const float cleanL = sanitiseSample(settings.inL[offset + k]);
        const float cleanR = sanitiseSample(settings.inR[offset + k]);
        scratch.cleanL[k] = cleanL;
        scratch.cleanR[k] = cleanR;
        state.inPeak = std::max(state.inPeak, std::fabs(cleanL));
        state.inPeak = std::max(state.inPeak, std::fabs(cleanR));
        scratch.gainedL[k] = cleanL * scratch.inputGain[k];
        scratch.gainedR[k] = cleanR * scratch.inputGain[k];
    }
}

// Sample k's band splits, from its input-gained signal, into the scratch. Returns that signal.
VELMORA_STAGE ProcessingChain::Pair ProcessingChain::inputSample(BlockState& state,
                                                                 const BlockSettings& settings,
                                                                 uint32_t k)
{
    const Pair signal{static_cast<double>(scratch.gainedL[k]),
                      static_cast<double>(scratch.gainedR[k])};
    follow(state.lowSplit, signal, splat(settings.steps.lowSplit));
    follow(state.highSplit, signal, splat(settings.steps.highSplit));
    scratch.signal[k] = signal;
    scratch.aboveHighSplit[k] = signal - state.highSplit;
    scratch.belowLowSplit[k] = state.lowSplit;
    return signal;
}

// Sample k's detectors, linked across both channels: full-band and low-band power, the
// sibilance and glue peaks, the level and the fast and slow transient envelopes.
VELMORA_STAGE void ProcessingChain::followDetectors(BlockState& state,
                                                    const BlockSettings& settings, uint32_t k,
                                                    Pair signal, Pair aboveHigh)
{
    const RateCoefficients& steps = settings.steps;
    const double highPeak = std::max(std::fabs(aboveHigh[0]), std::fabs(aboveHigh[1]));
    const double fullPeak = std::max(std::fabs(signal[0]), std::fabs(signal[1]));
    const Pair signalSquared = signal * signal;
    const Pair lowSquared = state.lowSplit * state.lowSplit;
    follow(state.fullAndLowPower,
           Pair{0.5 * (signalSquared[0] + signalSquared[1]), 0.5 * (lowSquared[0] + lowSquared[1])},
           splat(steps.power));
    peakFollow(state.sibilanceAndGlueEnv, Pair{highPeak, fullPeak},
               Pair{steps.sibilance[0], steps.glueEnv[0]},
               Pair{steps.sibilance[1], steps.glueEnv[1]});
    follow(state.levelAndFastEnv, splat(fullPeak), Pair{steps.level, steps.fast});
    follow(state.slowEnv, fullPeak, steps.slow);

    scratch.fullPower[k] = state.fullAndLowPower[0];
    scratch.lowPower[k] = state.fullAndLowPower[1];
    scratch.sibilanceEnv[k] = state.sibilanceAndGlueEnv[0];
    scratch.glueEnv[k] = state.sibilanceAndGlueEnv[1];
    scratch.levelEnv[k] = state.levelAndFastEnv[0];
    scratch.fastEnv[k] = state.levelAndFastEnv[1];
    scratch.slowEnv[k] = state.slowEnv;
}

VELMORA_STAGE void ProcessingChain::inputAndDetectors(BlockState& state,
                                                      const BlockSettings& settings,
                                                      uint32_t offset, uint32_t count)
{
    inputStage(state, settings, offset, count);
    for (uint32_t k = 0; k < count; ++k)
    {
        const Pair signal = inputSample(state, settings, k);
        followDetectors(state, settings, k, signal, scratch.aboveHighSplit[k]);
    }
}

// ---------------------------------------------------------------------------------------------
// Dynamic gains

// The reduction targets' first pass, four samples at a time: the low-band target and the
// transient gain, which need no logarithm, and for the sibilance and glue targets what decides
// whether theirs does; those that do are then queued in order for one batch. Returns how many
// were queued. A count that is not a multiple of four computes lanes past the chunk from stale
// scratch, and never uses them.
VELMORA_STAGE uint32_t ProcessingChain::planReductionTargets(uint32_t count)
{
    for (uint32_t k = 0; k < count; k += 4)
    {
        const Quad intensity = loadQuad(scratch.intensity + k);
        const QuadF essAmount = loadQuad(scratch.essAmount + k);
        const QuadF glueAmount = loadQuad(scratch.glueAmount + k);
        const QuadF lowAmount = loadQuad(scratch.lowAmount + k);
        const QuadF punchAmount = loadQuad(scratch.punchAmount + k);

        // q only matters when it can be multiplied by something non-zero, and it is limited
        // to 0..12: below -32 dB it is 0, above about -20 dB it is 12, whatever the
        // logarithm says.
        const Quad sibilancePeak = loadQuad(scratch.sibilanceEnv + k);
        const QuadF ratio = limited(
            narrow((sibilancePeak / (loadQuad(scratch.levelEnv + k) + 1e-8) - 0.18) / 0.45), 0.0f,
            1.0f);
        const QuadF sibilance = narrow(sibilancePeak);
        const QuadFMask sibilanceAudible =
            (essAmount != 0.0f) & (ratio != 0.0f) & (sibilance > 0.025f);
        const QuadFMask sibilanceLoud = sibilance >= 0.1001f;
        storeQuad(scratch.sibilanceRatio + k, ratio);
        storeQuad(scratch.sibilanceQ + k,
                  (sibilanceAudible & sibilanceLoud) ? splatF(12.0f) : splatF(0.0f));
        storeQuad(scratch.sibilanceNeedsLog + k, sibilanceAudible & ~sibilanceLoud);

        // Threshold -18 dBFS, 0.4 dB per dB above it, at most 4 dB. Below about -18.4 dB
        // the reduction is 0 and above about -8 dB it is capped, so the logarithm is only
        // needed in between; with `glue` at 0 the target is 0 whatever the level.
        const QuadF glueLevel = narrow(loadQuad(scratch.glueEnv + k));
        const QuadFMask glueAudible = (glueAmount != 0.0f) & (glueLevel > 0.12f);
        const QuadFMask glueLoud = glueLevel >= 0.4f;
        storeQuad(scratch.glueExcess + k,
                  widen(glueAudible & glueLoud) ? splatQuad(4.0) : splatQuad(0.0));
        storeQuad(scratch.glueNeedsLog + k, glueAudible & ~glueLoud);

        // With `low` at 0 the target is a zero whatever the ratio.
        const Quad fullPower = loadQuad(scratch.fullPower + k);
        const QuadF lowExcess =
            limited(narrow((loadQuad(scratch.lowPower + k) / fullPower - 0.38) * 12.0), 0.0f,
                    4.0f);
        const QuadMask lowOn = (fullPower > 1e-10) & widen(lowAmount != 0.0f);
        storeQuad(scratch.lowCutTarget + k,
                  lowOn ? widen(lowExcess * lowAmount) * 0.01 * intensity : splatQuad(0.0));

        // With `punch` at 0 the transient gain is a zero (of either sign) whatever the
        // transient is, and either zero gives the same dynamic gain.
        const Quad slow = loadQuad(scratch.slowEnv + k);
        const QuadF transient =
            limited(narrow((loadQuad(scratch.fastEnv + k) - slow) / (slow + 0.01)), 0.0f, 1.0f);
        storeQuad(scratch.transientDb + k, widen(punchAmount != 0.0f)
                                               ? widen(transient * punchAmount) * 0.025 * intensity
                                               : splatQuad(0.0));
    }

    uint32_t logCount = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        if (scratch.sibilanceNeedsLog[k])
            scratch.log10In[logCount++] = dbArgument(static_cast<float>(scratch.sibilanceEnv[k]));
        if (scratch.glueNeedsLog[k])
            scratch.log10In[logCount++] = dbArgument(static_cast<float>(scratch.glueEnv[k]));
    }
    return logCount;
}

// The reduction targets' second pass: the batch's logarithms back beside their samples, then the
// sibilance and glue targets, four samples at a time.
VELMORA_STAGE void ProcessingChain::finishReductionTargets(uint32_t count)
{
    uint32_t logNext = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        if (scratch.sibilanceNeedsLog[k])
            scratch.sibilanceLog[k] = scratch.log10Out[logNext++];
        if (scratch.glueNeedsLog[k])
            scratch.glueLog[k] = scratch.log10Out[logNext++];
    }

    for (uint32_t k = 0; k < count; k += 4)
    {
        const Quad intensity = loadQuad(scratch.intensity + k);
        const QuadF essAmount = loadQuad(scratch.essAmount + k);

        const QuadF qFromLog = limited(dbFromLog10(loadQuad(scratch.sibilanceLog + k)) + 32.0f,
                                       0.0f, 12.0f);
        const QuadF q = loadQuad(scratch.sibilanceNeedsLog + k) ? qFromLog
                                                                : loadQuad(scratch.sibilanceQ + k);
        storeQuad(scratch.essCutTarget + k,
                  widen(essAmount != 0.0f)
                      ? widen(q * loadQuad(scratch.sibilanceRatio + k) * essAmount) * 0.01 *
                            intensity
                      : splatQuad(0.0));

        const Quad levelDb = widen(dbFromLog10(loadQuad(scratch.glueLog + k)));
        const Quad excessFromLog =
            atMost(atLeast(levelDb + 18.0, 0.0) * 0.4, 4.0);
        const Quad excess = widen(loadQuad(scratch.glueNeedsLog + k))
                                ? excessFromLog
                                : loadQuad(scratch.glueExcess + k);
        storeQuad(scratch.glueCutTarget + k,
                  excess * widen(loadQuad(scratch.glueAmount + k)) * 0.01 * intensity);
    }
}

// The smoothed reductions and the reduction meters, then their gains in one batch, single
// precision from the dB figures.
VELMORA_STAGE void ProcessingChain::smoothedReductions(BlockState& state,
                                                       const BlockSettings& settings,
                                                       uint32_t count)
{
    const RateCoefficients& steps = settings.steps;
    const Pair cutRelease{steps.essCut[0], steps.lowCut[0]};
    const Pair cutAttack{steps.essCut[1], steps.lowCut[1]};
    float* const lowDb = scratch.gainDbBatch;
    float* const essDb = scratch.gainDbBatch + count;
    float* const dynamicDb = scratch.gainDbBatch + 2 * count;

    // At rest, the rule with the dynamic controls at 0: every reduction and its target is +0,
    // so each follower steps from +0 toward +0 and stays there to the bit, the meters keep
    // what they hold (never below +0), and every dB figure is +0.
    bool atRest = isPositiveZero(state.essAndLowCutDb[0]) &&
                  isPositiveZero(state.essAndLowCutDb[1]) && isPositiveZero(state.glueCutDb);
    for (uint32_t k = 0; k < count && atRest; ++k)
        atRest = isPositiveZero(scratch.essCutTarget[k]) &
                 isPositiveZero(scratch.lowCutTarget[k]) &
                 isPositiveZero(scratch.glueCutTarget[k]) & isPositiveZero(scratch.transientDb[k]);
    if (atRest)
        std::fill(scratch.gainDbBatch, scratch.gainDbBatch + 3 * count, 0.0f);
    for (uint32_t k = 0; k < count && !atRest; ++k)
    {
        peakFollow(state.essAndLowCutDb, Pair{scratch.essCutTarget[k], scratch.lowCutTarget[k]},
                   cutRelease, cutAttack);
        follow(state.glueCutDb, scratch.glueCutTarget[k], steps.glueCut);
        const double essCut = state.essAndLowCutDb[0];
        const double lowCut = state.essAndLowCutDb[1];

        // Reduction meters: narrowing is monotonic, so the block's largest double narrows
        // to the largest single.
        state.reductionPeak = std::max(state.reductionPeak, state.glueCutDb + lowCut);
        state.essReductionPeak = std::max(state.essReductionPeak, essCut);

        lowDb[k] = static_cast<float>(lowCut);
        essDb[k] = static_cast<float>(essCut);
        dynamicDb[k] = static_cast<float>(scratch.transientDb[k] - state.glueCutDb);
    }
    bandGainsOf(lowDb, scratch.gainBatch, count);
    gainsOf(dynamicDb, 20.0f, scratch.gainBatch + 2 * count, count, dynamicGainMemo);
    for (uint32_t k = 0; k < count; ++k)
    {
        scratch.lowCutFactor[k] = static_cast<double>(scratch.gainBatch[k] - 1.0f);
        scratch.essCutFactor[k] = static_cast<double>(scratch.gainBatch[count + k] - 1.0f);
        scratch.dynamicGain[k] = static_cast<double>(scratch.gainBatch[2 * count + k]);
    }
}

// With `low`, `ess`, `glue` and `punch` at 0 every reduction target is +0 and the transient gain
// is 0, whatever the envelopes: reductions already at +0 step to +0 again, the meters keep what
// they hold, and every gain is that of 0 dB. The factors of such a chunk are those constants,
// already in place when the chunk before was idle too.
VELMORA_STAGE bool ProcessingChain::dynamicsIdle(BlockState& state)
{
    const bool idle = !state.stagesInUse.dynamics && isPositiveZero(state.essAndLowCutDb[0]) &&
                      isPositiveZero(state.essAndLowCutDb[1]) && isPositiveZero(state.glueCutDb);
    if (!idle)
    {
        state.idleFactors = false;
        return false;
    }
    if (!state.idleFactors)
    {
        std::fill(std::begin(scratch.lowCutFactor), std::end(scratch.lowCutFactor), restCutFactor);
        std::fill(std::begin(scratch.essCutFactor), std::end(scratch.essCutFactor), restCutFactor);
        std::fill(std::begin(scratch.dynamicGain), std::end(scratch.dynamicGain), restDynamicGain);
        state.idleFactors = true;
    }
    return true;
}

// The reduction targets (the logarithms they need go out in one batch between a pass that finds
// which samples need one and a pass that uses them), then the smoothed reductions and gains.
VELMORA_STAGE void ProcessingChain::dynamicGains(BlockState& state, const BlockSettings& settings,
                                                 uint32_t count)
{
    if (dynamicsIdle(state))
        return;
    const uint32_t logCount = planReductionTargets(count);
    if (logCount != 0)
        batches->log10f(scratch.log10In, scratch.log10Out, logCount);
    finishReductionTargets(count);
    smoothedReductions(state, settings, count);
}

// ---------------------------------------------------------------------------------------------
// Tone path

// The depth taps' weighted sum for the sample written at `pos`. The shortest tap reaches further
// back than a chunk is long (13 ms is 208 samples at 16 kHz), so every tap reads what earlier
// chunks wrote, and the sum needs nothing the chunk computes: it runs beside the bells, whose
// long chains of dependent operations leave the processor waiting.
VELMORA_STAGE ProcessingChain::Pair ProcessingChain::depthTapSum(const BlockSettings& settings,
                                                                 uint32_t pos) const
{
    static_assert(kDesignInterval < 0.013 * 16000.0, "a tap never reads the chunk being written");
    const uint32_t* const taps = settings.depthTaps;
    const Pair t0 = readFrame(depthLine[(pos - taps[0]) & kDepthLineMask]);
    const Pair t1 = readFrame(depthLine[(pos - taps[1]) & kDepthLineMask]);
    const Pair t2 = readFrame(depthLine[(pos - taps[2]) & kDepthLineMask]);
    const Pair t3 = readFrame(depthLine[(pos - taps[3]) & kDepthLineMask]);
    return ((splat(kDepthTapWeights[0]) * t0 + splat(kDepthTapWeights[1]) * t1) +
            splat(kDepthTapWeights[2]) * t2) +
           splat(kDepthTapWeights[3]) * t3;
}

// Band reductions, the two bells and the dynamic gain, both channels at once. The reductions
// come first, for the whole chunk; the bells then run with the presence lanes a sample behind.
VELMORA_STAGE void ProcessingChain::bandsAndBells(BlockState& state,
                                                  const BlockSettings& settings, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        scratch.signal[k] =
            scratch.signal[k] + (scratch.aboveHighSplit[k] * splat(scratch.essCutFactor[k]) +
                                 scratch.belowLowSplit[k] * splat(scratch.lowCutFactor[k]));

    const bool withDepth = state.stagesInUse.depth;
    auto both = [](Pair low, Pair high) { return Quad{low[0], low[1], high[0], high[1]}; };
    auto presenceOf = [](Quad y) { return Pair{y[2], y[3]}; };
    auto resonanceOf = [](Quad y) { return Pair{y[0], y[1]}; };

    Pair resonated =
        resonanceOf(state.bells.process(both(scratch.signal[0], scratch.signal[0]),
                                        BellChain::kResonanceLanes));
    for (uint32_t k = 1; k < count; ++k)
    {
        if (withDepth)
            scratch.tapSum[k - 1] = depthTapSum(settings, state.depthWritePos + k - 1);
        const Quad y = state.bells.process(both(scratch.signal[k], resonated));
        scratch.signal[k - 1] = presenceOf(y) * splat(scratch.dynamicGain[k - 1]);
        resonated = resonanceOf(y);
    }
    if (withDepth)
        scratch.tapSum[count - 1] = depthTapSum(settings, state.depthWritePos + count - 1);
    const Quad last = state.bells.process(both(resonated, resonated), BellChain::kPresenceLanes);
    scratch.signal[count - 1] = presenceOf(last) * splat(scratch.dynamicGain[count - 1]);
}

// Colour: tanh of both channels in one batch, then two samples at a time. A sample without
// colour keeps the linear part, the signal times exactly 1; a chunk without colour keeps the
// signal as it is.
VELMORA_STAGE void ProcessingChain::colour(const BlockState& state, uint32_t count)
{
    if (!state.stagesInUse.colour)
        return;
    // Left and right of two samples: the signal's and the batch's layout alike. An odd count
    // computes a sample past the chunk, from stale scratch, and never uses it.
    const uint32_t values = 2 * count;
    QuadMask sounding{};
    for (uint32_t i = 0; i < values; i += 4)
    {
        const Quad signal = loadQuad(&scratch.signal[0][0] + i);
        storeQuad(scratch.tanhIn + i, 1.5 * signal);
        sounding |= signal != 0.0;
    }
    const bool silent = !anyLane(sounding);
    // A silent chunk, the rule once a tail has decayed, needs no tanh: tanh(+-0) is +-0.
    if (silent)
        std::copy(scratch.tanhIn, scratch.tanhIn + values, scratch.tanhOut);
    else
        batches->tanh(scratch.tanhIn, scratch.tanhOut, values);
    for (uint32_t i = 0; i < values; i += 4)
    {
        const double first = scratch.colourAmount[i / 2];
        const double second = scratch.colourAmount[i / 2 + 1];
        const Quad amount{first, first, second, second};
        const Quad signal = loadQuad(&scratch.signal[0][0] + i);
        const Quad linear = signal * (1.0 - amount);
        const Quad shaped = loadQuad(scratch.tanhOut + i) * amount / 1.5 + linear;
        storeQuad(&scratch.signal[0][0] + i, amount != 0.0 ? shaped : linear);
    }
}

VELMORA_STAGE void ProcessingChain::tonePath(BlockState& state, const BlockSettings& settings,
                                             uint32_t count)
{
    bandsAndBells(state, settings, count);
    colour(state, count);
}

// ---------------------------------------------------------------------------------------------
// Depth and width

// Depth taps (read before the write), width and the level measurement, on the clean input
// before the input gain and on the processed path before the output and match gains. A chunk
// without depth would add the taps times a signed zero, which can change no more than the sign
// of a zero sample; the match powers square it and the mix (clean + (y - clean) * amount) gives
// the same output for either sign, so such a chunk does not read the taps at all.
VELMORA_STAGE void ProcessingChain::depthAndWidth(BlockState& state, const BlockSettings& settings,
                                                  uint32_t count)
{
    const bool withDepth = state.stagesInUse.depth;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t pos = state.depthWritePos;
        const Pair coloured = scratch.signal[k];
        const Pair processed =
            withDepth ? coloured + scratch.tapSum[k] * splat(scratch.depthAmount[k]) : coloured;
        writeFrame(depthLine[pos], coloured);
        state.depthWritePos = (pos + 1) & kDepthLineMask;

        const double mid = (processed[0] + processed[1]) * 0.5;
        const double side =
            static_cast<double>(scratch.width[k]) * ((processed[0] - processed[1]) * 0.5) * 0.01;
        const double left = mid + side;
        const double right = mid - side;
        scratch.signal[k] = Pair{left, right};

        const double cleanL = static_cast<double>(scratch.cleanL[k]);
        const double cleanR = static_cast<double>(scratch.cleanR[k]);
        follow(state.matchPowers,
               Pair{0.5 * (cleanL * cleanL + cleanR * cleanR), 0.5 * (left * left + right * right)},
               splat(settings.steps.match));
        scratch.inputPower[k] = state.matchPowers[0];
        scratch.processedPower[k] = state.matchPowers[1];
    }
}

// ---------------------------------------------------------------------------------------------
// Level match, monitoring and output

// The level match's target for each sample of a chunk: the square root of the ratio of the two
// powers, limited to 0.5..2, once they have run for half a second (`warm` says that they had at
// the chunk's start) and while both are above 1e-8; 1 otherwise. The samples do not depend on
// one another here, so the division and the square root, the dearest operations of a sample,
// run for four samples at a time.
VELMORA_STAGE void ProcessingChain::matchTargets(const BlockState& state,
                                                 const BlockSettings& settings, uint32_t count,
                                                 bool warm)
{
    const double halfSecond = settings.steps.halfSecond;
    // A count that is not a multiple of four computes lanes past the chunk, from stale scratch,
    // and never uses them.
    for (uint32_t k = 0; k < count; k += 4)
    {
        const Quad input = loadQuad(scratch.inputPower + k);
        const Quad processed = loadQuad(scratch.processedPower + k);
        const Quad target = atLeast(atMost(squareRoot(input / processed), 2.0), 0.5);
        QuadMask on = (input > 1e-8) & (processed > 1e-8);
        if (!settings.matchOn)
            on = QuadMask{};
        if (!warm)
            for (uint32_t lane = 0; lane < 4; ++lane)
                on[lane] &= static_cast<double>(state.matchSamples + k + lane + 1) > halfSecond
                                ? -1
                                : 0;
        storeQuad(scratch.matchTarget + k, on ? target : splatQuad(1.0));
    }
}

// One step of the match gain toward sample k's target.
VELMORA_STAGE void ProcessingChain::followMatchGain(BlockState& state,
                                                    const BlockSettings& settings, uint32_t k)
{
    ++state.matchSamples;
    const double target = scratch.matchTarget[k];
    state.matchGain = state.matchGain + (target - state.matchGain) * settings.steps.smoothing;
}

// Listen region and mix of one mono frame, then the output guard and the peak. Only the left
// listen followers run: there is no right output to feed.
VELMORA_STAGE void ProcessingChain::monitorMono(BlockState& state, const BlockSettings& settings,
                                                uint32_t frame, uint32_t k, double wetGain,
                                                double listen, double amount)
{
    const float cleanL = scratch.cleanL[k];
    const double clean = static_cast<double>(cleanL);
    const double source = (scratch.signal[k][0] + scratch.signal[k][1]) * 0.5;
    const double wetSample = wetGain * source;
    state.listenHigh[0] =
        state.listenHigh[0] + (clean - state.listenHigh[0]) * scratch.listenHighStep[k];
    state.listenLow[0] =
        state.listenLow[0] + (clean - state.listenLow[0]) * scratch.listenLowStep[k];
    const double band = state.listenHigh[0] - state.listenLow[0];
    const double y = wetSample + (band - wetSample) * listen;
    const double out = clean + (y - clean) * amount;
    const float written = guardOutput(out, cleanL);
    settings.outL[frame] = written;
    state.outPeak = std::max(state.outPeak, std::fabs(written));
}

// Sample k's listen followers, both channels, on the clean input.
VELMORA_STAGE void ProcessingChain::followListen(BlockState& state, uint32_t k)
{
    const Pair clean{static_cast<double>(scratch.cleanL[k]), static_cast<double>(scratch.cleanR[k])};
    follow(state.listenHigh, clean, splat(scratch.listenHighStep[k]));
    follow(state.listenLow, clean, splat(scratch.listenLowStep[k]));
    scratch.listenBand[k] = state.listenHigh - state.listenLow;
}

// Listen region and mix of one stereo frame, then the output guard and the peak.
VELMORA_STAGE void ProcessingChain::monitorStereo(BlockState& state, const BlockSettings& settings,
                                                  uint32_t frame, uint32_t k, double listen,
                                                  double amount)
{
    const float cleanL = scratch.cleanL[k];
    const float cleanR = scratch.cleanR[k];
    const Pair clean{static_cast<double>(cleanL), static_cast<double>(cleanR)};
    const Pair wetPair = splat(scratch.wetGain[k]) * scratch.signal[k];
    const Pair band = scratch.listenBand[k];
    const Pair y = wetPair + (band - wetPair) * splat(listen);
    const Pair out = clean + (y - clean) * splat(amount);
    const float writtenL = guardOutput(out[0], cleanL);
    const float writtenR = guardOutput(out[1], cleanR);
    settings.outL[frame] = writtenL;
    settings.outR[frame] = writtenR;
    state.outPeak = std::max(state.outPeak, std::max(std::fabs(writtenL), std::fabs(writtenR)));
}

// monitorStereo for two frames at a time, the samples k and k + 1 of the chunk as the four lanes
// [left k, right k, left k + 1, right k + 1]. The peak is kept per lane and joined at the end:
// every sample written is finite, so the largest magnitude is the same in any order.
VELMORA_STAGE void ProcessingChain::monitorStereoChunk(BlockState& state,
                                                       const BlockSettings& settings,
                                                       uint32_t offset, uint32_t count,
                                                       bool sharesMove)
{
    // Shares that do not move are in the first slot alone.
    const Quad listenAtRest = splatQuad(scratch.listenShare[0]);
    const Quad mixAtRest = splatQuad(scratch.mixAmount[0]);
    auto twice = [](const double* v, uint32_t k) { return Quad{v[k], v[k], v[k + 1], v[k + 1]}; };
    QuadF peak = splatF(state.outPeak);
    uint32_t k = 0;
    for (; k + 2 <= count; k += 2)
    {
        const QuadF cleanSingle{scratch.cleanL[k], scratch.cleanR[k], scratch.cleanL[k + 1],
                                scratch.cleanR[k + 1]};
        const Quad clean = widen(cleanSingle);
        const Quad wet = twice(scratch.wetGain, k) * loadQuad(&scratch.signal[k][0]);
        const Quad band = loadQuad(&scratch.listenBand[k][0]);
        const Quad listen = sharesMove ? twice(scratch.listenShare, k) : listenAtRest;
        const Quad mix = sharesMove ? twice(scratch.mixAmount, k) : mixAtRest;
        const Quad y = wet + (band - wet) * listen;
        const QuadF narrowed = narrow(clean + (y - clean) * mix);
        // std::isfinite on each lane: the magnitude's bits below those of infinity.
        const QuadFMask finite = ((QuadFMask)narrowed & 0x7fffffff) < 0x7f800000;
        const QuadF written = finite ? narrowed : cleanSingle;
        const uint32_t frame = offset + k;
        settings.outL[frame] = written[0];
        settings.outR[frame] = written[1];
        settings.outL[frame + 1] = written[2];
        settings.outR[frame + 1] = written[3];
        const QuadF magnitude = (QuadF)((QuadFMask)written & 0x7fffffff);
        peak = (peak < magnitude) ? magnitude : peak;
    }
    state.outPeak = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
    if (k < count)
    {
        const uint32_t slot = sharesMove ? k : 0;
        monitorStereo(state, settings, offset + k, k, scratch.listenShare[slot],
                      scratch.mixAmount[slot]);
    }
}

// Level match, the crossfades (processed, A/B, listen), listen region and mix, then the output
// guard and the peak. In a settled chunk the crossfades hold still once a step leaves them
// exactly where they were: the next step has the same inputs and gives the same result.
VELMORA_STAGE void ProcessingChain::levelMatchAndMonitoring(BlockState& state,
                                                            const BlockSettings& settings,
                                                            uint32_t offset, uint32_t count,
                                                            bool settled)
{
    const bool crossfadesAtRest =
        settled && sameBits(settings.stepWet(state.wetAmount, scratch.mix[0]), state.wetAmount) &&
        sameBits(settings.stepBefore(state.beforeAmount), state.beforeAmount) &&
        sameBits(settings.stepListen(state.listenAmount), state.listenAmount);
    // The count only grows (it would take millions of years to wrap), so once its first
    // value in this chunk is past half a second, every later one is too.
    const bool matchWarm = static_cast<double>(state.matchSamples + 1) > settings.steps.halfSecond;
    matchTargets(state, settings, count, matchWarm);
    for (uint32_t k = 0; k < count; ++k)
    {
        followMatchGain(state, settings, k);
        if (!crossfadesAtRest)
        {
            state.wetAmount = settings.stepWet(state.wetAmount, scratch.mix[k]);
            state.beforeAmount = settings.stepBefore(state.beforeAmount);
            state.listenAmount = settings.stepListen(state.listenAmount);
        }
        const double wetGain = scratch.outputGain[k] * state.matchGain;
        if (settings.mono)
        {
            const double listen = static_cast<double>(state.listenAmount);
            const double amount =
                static_cast<double>((1.0f - state.beforeAmount) * state.wetAmount);
            monitorMono(state, settings, offset + k, k, wetGain, listen, amount);
        }
        else
        {
            scratch.wetGain[k] = wetGain;
            // Crossfades at rest leave the first sample's shares standing for the chunk.
            if (!crossfadesAtRest || k == 0)
            {
                scratch.listenShare[k] = static_cast<double>(state.listenAmount);
                scratch.mixAmount[k] =
                    static_cast<double>((1.0f - state.beforeAmount) * state.wetAmount);
            }
            followListen(state, k);
        }
    }
    // With the followers done, the frames no longer depend on one another.
    if (!settings.mono)
        monitorStereoChunk(state, settings, offset, count, !crossfadesAtRest);
}

// The block's peaks into the meters, in dB.
VELMORA_STAGE void ProcessingChain::publishMeters(const BlockState& state)
{
    meters.inPeakDb = std::max(meters.inPeakDb, dbOf(state.inPeak));
    meters.outPeakDb = std::max(meters.outPeakDb, dbOf(state.outPeak));
    meters.reductionDb = std::max(meters.reductionDb, static_cast<float>(state.reductionPeak));
    meters.essReductionDb =
        std::max(meters.essReductionDb, static_cast<float>(state.essReductionPeak));
}

// ---------------------------------------------------------------------------------------------

VELMORA_WITH_AVX2_CLONE void ProcessingChain::processBlock(const float* const* inputs,
                                                           float* const* outputs, uint32_t frames,
                                                           InputMode inputMode)
{
    if (frames == 0)
        return;
    // A host activates with the targets of the block before (the defaults, on a fresh
    // instance); the settings of a project or a render arrive with the first block.
    if (startAtTargets)
    {
        smoothedValues = targetValues;
        startAtTargets = false;
    }
    const FlushDenormals flush;
    const BlockSettings settings = settingsForBlock(inputs, outputs, inputMode);
    BlockState state;
    loadBlockState(state);

    // The block runs in chunks that end where the filters are next redesigned, so that one set
    // of coefficients serves a whole chunk. Each chunk runs in stages, each stage over every
    // sample of the chunk before the next starts. A sample still sees exactly the operations
    // of the per-sample order (no stage reads what a later stage writes for the same or an
    // earlier sample); the stages only stop one sample's long chain of dependent operations,
    // and the batched maths inside it, from stalling the next sample's.
    for (uint32_t offset = 0; offset < frames;)
    {
        const uint32_t count =
            std::min(frames - offset, kDesignInterval - state.designCounter % kDesignInterval);
        const bool settled = state.smoothingSettled;
        smoothParameters(state, settings, count, settled);
        inputAndDetectors(state, settings, offset, count);
        dynamicGains(state, settings, count);
        tonePath(state, settings, count);
        depthAndWidth(state, settings, count);
        levelMatchAndMonitoring(state, settings, offset, count, settled);
        offset += count;
    }

    storeBlockState(state);
    publishMeters(state);
}

#undef VELMORA_STAGE

} // namespace velmora
