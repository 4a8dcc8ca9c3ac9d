#include "ProcessingChain.hpp"

#include <algorithm>
#include <cmath>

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

// Tap delays in seconds and their weights; the line stores the coloured signal without the
// taps, so the network never recirculates.
constexpr double kDepthTapSeconds[kDepthTapCount] = {0.013, 0.023, 0.037, 0.053};

// Non-finite host samples count as silence; anything beyond +-32 is limited.
inline float sanitiseSample(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return std::min(std::max(x, -kInputLimit), kInputLimit);
}

// Step (1 - pole) of a one-pole follower with a time constant in seconds.
inline double stepForTime(double seconds, double fs) { return 1.0 - std::exp(-1.0 / (seconds * fs)); }

// Step (1 - pole) of a one-pole follower with a corner frequency in Hz.
inline double stepForFrequency(double freqHz, double fs)
{
    return 1.0 - std::exp(-kTwoPi * freqHz / fs);
}

inline void follow(double& state, double input, double step) { state = state + (input - state) * step; }

// Attack when the input rises above the state, release otherwise.
inline void peakFollow(double& state, double input, double attack, double release)
{
    state = state + (input - state) * (input > state ? attack : release);
}

inline float powerOfTen(float exponent) { return std::pow(10.0f, exponent); }

// Followers decaying in silence would otherwise sink into the denormal range, where every
// operation costs many times its normal price, and stay there. Flushing denormal results and
// operands to zero while the chain runs keeps silence as cheap as signal; only values below the
// smallest normal number (1.2e-38 in single precision, far below audibility) are affected. The
// host's own floating-point mode is restored on the way out.
class FlushDenormals
{
public:
#if defined(__SSE2__)
    FlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero); }
    ~FlushDenormals() { _mm_setcsr(saved); }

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

float dbOf(float x) { return 20.0f * std::log10(std::max(std::fabs(x), kDbFloor)); }

ProcessingChain::ProcessingChain() { resetChain(kFallbackSampleRate); }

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
    rate.sibilanceAttack = stepForTime(0.001, fs);
    rate.sibilanceRelease = stepForTime(0.07, fs);
    rate.level = stepForTime(0.04, fs);
    rate.essAttack = stepForTime(0.002, fs);
    rate.essRelease = stepForTime(0.09, fs);
    rate.lowAttack = stepForTime(0.025, fs);
    rate.lowRelease = stepForTime(0.2, fs);
    rate.glueAttack = stepForTime(0.025, fs);
    rate.glueRelease = stepForTime(0.16, fs);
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
    const bool backing = roleValue > 1.5f && roleValue < 2.5f;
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

void ProcessingChain::processBlock(const float* const* inputs, float* const* outputs,
                                   uint32_t frames, int32_t inputMode)
{
    if (frames == 0)
        return;
    const FlushDenormals flush;

    const bool mono = inputMode < 2;
    const float* inL = inputs[0];
    const float* inR = mono ? inputs[0] : inputs[1];
    float* outL = outputs[0];
    float* outR = mono ? nullptr : outputs[1];

    const double g = rate.smoothing;
    float* const lineL = depthLine[0];
    float* const lineR = depthLine[1];

    // Peaks stay linear within the block: dB is monotonic, so one conversion at the end gives
    // the same meter as converting every sample.
    float inPeak = 0.0f;
    float outPeak = 0.0f;
    double reductionPeak = 0.0;
    double essReductionPeak = 0.0;

    // Targets only change between blocks; once a pass of the smoothing leaves every value as it
    // was, every later pass in this block would too.
    bool smoothingSettled = false;

    for (uint32_t i = 0; i < frames; ++i)
    {
        // Smoothing.
        if (!smoothingSettled)
        {
            bool changed = false;
            for (uint32_t p = 0; p < kInputParameterCount; ++p)
            {
                const float d = targetValues[p] - smoothedValues[p];
                const float next = static_cast<float>(static_cast<double>(smoothedValues[p]) +
                                                      static_cast<double>(d) * g);
                changed |= next != smoothedValues[p];
                smoothedValues[p] = next;
            }
            smoothingSettled = !changed;
        }
        const float* sm = smoothedValues.data();

        if (designCounter % kDesignInterval == 0)
            designFilters();
        ++designCounter;

        const double intensity = static_cast<double>(sm[kParamIntensity]) * 0.01;

        // Input stage.
        const float gIn = memoPowerOfTen(inputGain.key, inputGain.value, sm[kParamInput], 20.0f);
        const float cleanL = sanitiseSample(inL[i]);
        const double sL = static_cast<double>(cleanL * gIn);
        inPeak = std::max(inPeak, std::fabs(cleanL));
        follow(lowSplit[0], sL, rate.lowSplit);
        follow(highSplit[0], sL, rate.highSplit);

        const float cleanR = sanitiseSample(inR[i]);
        const double sR = static_cast<double>(cleanR * gIn);
        inPeak = std::max(inPeak, std::fabs(cleanR));
        follow(lowSplit[1], sR, rate.lowSplit);
        follow(highSplit[1], sR, rate.highSplit);
        follow(fullPowerEnv, 0.5 * (sL * sL + sR * sR), rate.power);

        // Detectors, linked across both channels.
        const double hiL = sL - highSplit[0];
        const double hiR = sR - highSplit[1];
        const double loL = lowSplit[0];
        const double loR = lowSplit[1];
        const double hiPeak = std::max(std::fabs(hiL), std::fabs(hiR));
        const double fullPeak = std::max(std::fabs(sL), std::fabs(sR));

        follow(lowPowerEnv, 0.5 * (loL * loL + loR * loR), rate.power);
        double lowTarget = 0.0;
        if (fullPowerEnv > 1e-10)
        {
            const double ratio = lowPowerEnv / fullPowerEnv;
            float e = static_cast<float>((ratio - 0.38) * 12.0);
            e = std::max(std::min(e, 4.0f), 0.0f);
            lowTarget = static_cast<double>(e * sm[kParamLow]) * 0.01 * intensity;
        }

        peakFollow(sibilanceEnv, hiPeak, rate.sibilanceAttack, rate.sibilanceRelease);
        follow(levelEnv, fullPeak, rate.level);

        float r = static_cast<float>((sibilanceEnv / (levelEnv + 1e-8) - 0.18) / 0.45);
        r = std::max(std::min(r, 1.0f), 0.0f);
        float q = 0.0f;
        const float ess = sm[kParamEss];
        const float sibilance = static_cast<float>(sibilanceEnv);
        // q only matters when it can be multiplied by something non-zero, and it is limited to
        // 0..12: below -32 dB it is 0, above about -20 dB it is 12, whatever the logarithm says.
        if (ess != 0.0f && r != 0.0f && sibilance > 0.025f)
        {
            if (sibilance >= 0.1001f)
                q = 12.0f;
            else
            {
                q = dbOf(sibilance) + 32.0f;
                q = std::max(std::min(q, 12.0f), 0.0f);
            }
        }
        const double essTarget = static_cast<double>(q * r * ess) * 0.01 * intensity;

        peakFollow(essCutDb, essTarget, rate.essAttack, rate.essRelease);
        peakFollow(lowCutDb, lowTarget, rate.lowAttack, rate.lowRelease);

        peakFollow(glueEnv, fullPeak, rate.glueAttack, rate.glueRelease);
        follow(fastEnv, fullPeak, rate.fast);

        // Threshold -18 dBFS, 0.4 dB per dB above it, at most 4 dB. Below about -18.4 dB the
        // reduction is 0 and above about -8 dB it is capped, so the logarithm is only needed in
        // between; with `glue` at 0 the target is 0 whatever the level.
        double over = 0.0;
        const float glue = sm[kParamGlue];
        const float glueLevel = static_cast<float>(glueEnv);
        if (glue != 0.0f && glueLevel > 0.12f)
        {
            if (glueLevel >= 0.4f)
                over = 4.0;
            else
            {
                const float level = dbOf(glueLevel);
                over = std::min(std::max(static_cast<double>(level) + 18.0, 0.0) * 0.4, 4.0);
            }
        }
        const double glueTarget = over * static_cast<double>(glue) * 0.01 * intensity;

        follow(slowEnv, fullPeak, rate.slow);
        follow(glueCutDb, glueTarget, rate.glueCut);

        float j = static_cast<float>((fastEnv - slowEnv) / (slowEnv + 0.01));
        j = std::max(std::min(j, 1.0f), 0.0f);
        const double punchDb = static_cast<double>(j * sm[kParamPunch]) * 0.025 * intensity;

        const float gLow =
            memoPowerOfTen(lowGain.key, lowGain.value, static_cast<float>(lowCutDb), -20.0f);
        const float gEss =
            memoPowerOfTen(essGain.key, essGain.value, static_cast<float>(essCutDb), -20.0f);
        const double lowFactor = static_cast<double>(gLow - 1.0f);
        const double essFactor = static_cast<double>(gEss - 1.0f);
        const double dynGain = static_cast<double>(memoPowerOfTen(
            dynamicGain.key, dynamicGain.value, static_cast<float>(punchDb - glueCutDb), 20.0f));

        // Per-channel tone path.
        const double col = static_cast<double>(sm[kParamColor]) * 0.002 * intensity;
        const double roleFactor =
            static_cast<int32_t>(targetValues[kParamRole]) == 2 ? 1.4 : 1.0;
        const double depthAmount =
            static_cast<double>(sm[kParamDepth]) * 0.01 * intensity * roleFactor * 0.28;
        const uint32_t pos = depthWritePos;

        const double hi[2] = {hiL, hiR};
        const double lo[2] = {loL, loR};
        const double work[2] = {sL, sR};
        float* const lines[2] = {lineL, lineR};
        double processed[2];
        for (int c = 0; c < 2; ++c)
        {
            double x = work[c] + (hi[c] * essFactor + lo[c] * lowFactor);
            x = resonanceSections[c].process(x);
            x = presenceSections[c].process(x);
            const double z = x * dynGain;
            const double a = z * (1.0 - col);
            // With no colour the tanh term is a signed zero and adding it leaves `a` as it is.
            const double sat = col == 0.0 ? a : std::tanh(1.5 * z) * col / 1.5 + a;
            const float* line = lines[c];
            const double tap1 = static_cast<double>(line[(pos - depthTaps[0]) & kDepthLineMask]);
            const double tap2 = static_cast<double>(line[(pos - depthTaps[1]) & kDepthLineMask]);
            const double tap3 = static_cast<double>(line[(pos - depthTaps[2]) & kDepthLineMask]);
            const double tap4 = static_cast<double>(line[(pos - depthTaps[3]) & kDepthLineMask]);
            const double taps = ((0.24 * tap1 + 0.18 * tap2) + 0.24 * tap3) + 0.18 * tap4;
            lines[c][pos] = static_cast<float>(sat);
            processed[c] = sat + taps * depthAmount;
        }
        depthWritePos = (pos + 1) & kDepthLineMask;

        // Width.
        double L = processed[0];
        double R = processed[1];
        {
            const double mid = (L + R) * 0.5;
            const double side = static_cast<double>(sm[kParamWidth]) * ((L - R) * 0.5) * 0.01;
            L = mid + side;
            R = mid - side;
        }

        // Level match, measured on the clean input before the input gain and on the processed
        // path before the output and match gains.
        const double xL = static_cast<double>(cleanL);
        const double xR = static_cast<double>(cleanR);
        follow(inputPowerEnv, 0.5 * (xL * xL + xR * xR), rate.match);
        follow(outputPowerEnv, 0.5 * (L * L + R * R), rate.match);
        ++matchSamples;
        double m = 1.0;
        if (targetValues[kParamMatch] > 0.5f &&
            static_cast<double>(matchSamples) > rate.halfSecond && inputPowerEnv > 1e-8 &&
            outputPowerEnv > 1e-8)
        {
            m = std::sqrt(inputPowerEnv / outputPowerEnv);
            m = std::max(std::min(m, 2.0), 0.5);
        }
        matchGain = matchGain + (m - matchGain) * g;

        // Processed proportion, A/B and listen crossfades.
        const double wetTarget = targetValues[kParamBypass] < 0.5f
                                     ? static_cast<double>(sm[kParamMix]) * 0.01
                                     : 0.0;
        wetAmount = static_cast<float>((wetTarget - static_cast<double>(wetAmount)) * rate.wet) +
                    wetAmount;

        const bool beforeOn = targetValues[kParamBefore] > 0.5f;
        const float beforeTarget = beforeOn ? 1.0f : 0.0f;
        beforeAmount =
            static_cast<float>(static_cast<double>(beforeTarget - beforeAmount) * g) +
            beforeAmount;
        // Snap so that A/B ends on exactly the clean input, and exactly off again.
        if (beforeOn && beforeAmount > 0.9999)
            beforeAmount = 1.0f;
        if (targetValues[kParamBefore] < 0.5f && beforeAmount < 1e-5)
            beforeAmount = 0.0f;

        const float listenTarget = targetValues[kParamListen] > 0.5f ? 1.0f : 0.0f;
        listenAmount =
            static_cast<float>(static_cast<double>(listenTarget - listenAmount) * g) +
            listenAmount;

        // Output stage.
        const double gOut = static_cast<double>(
            memoPowerOfTen(outputGain.key, outputGain.value, sm[kParamOutput], 20.0f));
        updateListenPoles(sm[kParamListenHz]);
        const double listen = static_cast<double>(listenAmount);
        const double amount = static_cast<double>((1.0f - beforeAmount) * wetAmount);

        {
            const double source = mono ? (L + R) * 0.5 : L;
            const double wet = gOut * matchGain * source;
            follow(listenHigh[0], xL, listenPoles.highStep);
            follow(listenLow[0], xL, listenPoles.lowStep);
            const double band = listenHigh[0] - listenLow[0];
            const double y = wet + (band - wet) * listen;
            const double out = xL + (y - xL) * amount;
            // A finite double can still overflow single precision; the host gets the clean
            // input for that sample rather than an infinity.
            const float sample = static_cast<float>(out);
            const float written = std::isfinite(sample) ? sample : cleanL;
            outL[i] = written;
            outPeak = std::max(outPeak, std::fabs(written));
        }
        if (!mono)
        {
            const double wet = gOut * matchGain * R;
            follow(listenHigh[1], xR, listenPoles.highStep);
            follow(listenLow[1], xR, listenPoles.lowStep);
            const double band = listenHigh[1] - listenLow[1];
            const double y = wet + (band - wet) * listen;
            const double out = xR + (y - xR) * amount;
            const float sample = static_cast<float>(out);
            const float written = std::isfinite(sample) ? sample : cleanR;
            outR[i] = written;
            outPeak = std::max(outPeak, std::fabs(written));
        }

        // Reduction meters: narrowing is monotonic, so the block's largest double narrows to
        // the largest single.
        reductionPeak = std::max(reductionPeak, glueCutDb + lowCutDb);
        essReductionPeak = std::max(essReductionPeak, essCutDb);
    }

    meters.inPeakDb = std::max(meters.inPeakDb, dbOf(inPeak));
    meters.outPeakDb = std::max(meters.outPeakDb, dbOf(outPeak));
    meters.reductionDb = std::max(meters.reductionDb, static_cast<float>(reductionPeak));
    meters.essReductionDb = std::max(meters.essReductionDb, static_cast<float>(essReductionPeak));
}

} // namespace velmora
