#include "AnalysisAccumulator.hpp"

#include "CpuClones.hpp"
#include "Lanes.hpp"
#include "Maths.hpp"

#include <algorithm>
#include <cmath>

namespace velmora
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kSpectrumMask = kSpectrumSize - 1;
constexpr uint32_t kSpectrumBits = 11;
static_assert((1u << kSpectrumBits) == kSpectrumSize, "the transform is radix 2");

// Absolute gate of integrated loudness, and the histogram's floor.
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kHistogramFloorLufs = kLevelFloorDb;

// Transposed direct form II, states flushed after every step.
inline double filterSample(BiquadSection& f, double x)
{
    const double y = f.b0 * x + f.s1;
    const double s1 = f.b1 * x - f.a1 * y + f.s2;
    const double s2 = f.b2 * x - f.a2 * y;
    f.s1 = lanes::flushTiny(s1);
    f.s2 = lanes::flushTiny(s2);
    return y;
}

inline double sanitise(float sample)
{
    return std::isfinite(sample) ? double(sample) : 0.0;
}

// BS.1770 K-weighting, evaluated for any rate; the constants reproduce the standard's tabulated
// 48 kHz coefficients. pi * f0 is given directly so that K = tan(pi f0 / r) loses nothing.
constexpr double kShelfPiF0 = 5284.078578647628; // f0 = 1681.974450955533 Hz
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVh = 1.5848647011308556;     // +3.999843853973347 dB
constexpr double kShelfVb = 1.2587209302325617;     // Vh^0.4996667741545416
constexpr double kHighPassPiF0 = 119.8061151453059; // f0 = 38.13547087602444 Hz
constexpr double kHighPassQ = 0.5003270373238773;

void designKWeighting(BiquadSection& shelf, BiquadSection& highPass, double rate)
{
    {
        const double k = maths::tan(kShelfPiF0 / rate);
        const double a0 = 1.0 + k / kShelfQ + k * k;
        shelf.b0 = (kShelfVh + kShelfVb * k / kShelfQ + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - kShelfVh) / a0;
        shelf.b2 = (kShelfVh - kShelfVb * k / kShelfQ + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / kShelfQ + k * k) / a0;
    }
    {
        const double k = maths::tan(kHighPassPiF0 / rate);
        const double a0 = 1.0 + k / kHighPassQ + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / kHighPassQ + k * k) / a0;
    }
}

// The end of a sub-block, and of a gating block when four have been seen.
void finishSubBlock(LoudnessMeter& meter)
{
    meter.subBlockValues[meter.subBlockPosition] = meter.subBlockEnergy / double(meter.blockLength);
    meter.subBlockPosition = (meter.subBlockPosition + 1) % kSubBlocksPerGate;
    meter.subBlockEnergy = 0.0;
    meter.subBlockFrames = 0;
    meter.completedSubBlocks += 1;
    if (meter.completedSubBlocks >= kSubBlocksPerGate)
    {
        const double* v = meter.subBlockValues;
        addGatingBlock(meter, 0.25 * (v[0] + v[1] + v[2] + v[3]));
    }
}

void loudnessStep(LoudnessMeter& meter, int mode, double left, double right)
{
    meter.channels = mode == 1 ? 1 : 2;
    double frameEnergy = 0.0;
    const double input[2] = {left, right};
    for (int32_t k = 0; k < meter.channels; ++k)
    {
        const double y1 = filterSample(meter.filters[k][0], input[k]);
        const double y2 = filterSample(meter.filters[k][1], y1);
        frameEnergy += y2 * y2;
    }
    meter.subBlockEnergy += frameEnergy;
    meter.subBlockFrames += 1;
    if (meter.subBlockFrames >= meter.blockLength)
        finishSubBlock(meter);
}

uint16_t reverseBits(uint32_t value)
{
    uint32_t reversed = 0;
    for (uint32_t bit = 0; bit < kSpectrumBits; ++bit)
        reversed |= ((value >> bit) & 1u) << (kSpectrumBits - 1 - bit);
    return static_cast<uint16_t>(reversed);
}

} // namespace

void designLoudnessFilters(LoudnessMeter& meter, double sampleRate)
{
    meter = LoudnessMeter{};
    meter.sampleRate = sampleRate;
    meter.channels = 2;
    // Rounded half away from zero; never zero, so a sub-block always ends.
    const double length = std::round(0.1 * sampleRate);
    meter.blockLength = length >= 1.0 && length < 1e18 ? uint64_t(length) : 1;
    for (auto& channel : meter.filters)
        designKWeighting(channel[0], channel[1], sampleRate);
}

double gatingBlockLoudness(double z)
{
    return 10.0 * maths::log10(std::max(z, 1e-20)) + kLoudnessOffsetDb;
}

void addGatingBlock(LoudnessMeter& meter, double z)
{
    const double loudness = gatingBlockLoudness(z);
    if (!(loudness >= kAbsoluteGateLufs))
        return;
    // Clamped before the conversion: a block louder than the top bin lands in it.
    const double bin = std::min(std::trunc((loudness - kHistogramFloorLufs) * 10.0),
                                double(kGateHistogramBins - 1));
    const auto index = static_cast<uint32_t>(std::max(bin, 0.0));
    meter.histogramEnergy[index] += z;
    meter.histogramCount[index] += 1;
}

double integratedLoudness(const LoudnessMeter& meter)
{
    double energy = 0.0;
    uint64_t count = 0;
    for (uint32_t j = 0; j < kGateHistogramBins; ++j)
    {
        energy += meter.histogramEnergy[j];
        count += meter.histogramCount[j];
    }
    if (count == 0)
        return kLevelFloorDb;

    // The relative gate works on whole bins: a bin counts only when its lower edge is at or
    // above the threshold.
    const double threshold = gatingBlockLoudness(energy / double(count)) - 10.0;
    double gatedEnergy = 0.0;
    uint64_t gatedCount = 0;
    for (uint32_t j = 0; j < kGateHistogramBins; ++j)
        if (kHistogramFloorLufs + 0.1 * j >= threshold)
        {
            gatedEnergy += meter.histogramEnergy[j];
            gatedCount += meter.histogramCount[j];
        }
    if (gatedCount == 0)
        return kLevelFloorDb;
    return gatingBlockLoudness(gatedEnergy / double(gatedCount));
}

AnalysisAccumulator::AnalysisAccumulator()
{
    for (uint32_t n = 0; n < kSpectrumSize; ++n)
    {
        window[n] = float(0.5 - 0.5 * maths::cos(2.0 * kPi * n / double(kSpectrumSize - 1)));
        bitReversed[n] = reverseBits(n);
    }
    for (uint32_t half = 1; half < kSpectrumSize; half <<= 1)
        for (uint32_t j = 0; j < half; ++j)
        {
            const double angle = -kPi * j / double(half);
            twiddleRe[half - 1 + j] = maths::cos(angle);
            twiddleIm[half - 1 + j] = maths::sin(angle);
        }
    reset(kFallbackSampleRate);
}

void AnalysisAccumulator::reset(double rate)
{
    sampleRate = rate;
    leftEnergy = rightEnergy = crossEnergy = meanPowerSum = peak = 0.0;
    frames = 0;
    leftHistory.fill(0.0f);
    rightHistory.fill(0.0f);
    historyPosition = 0;
    hopCounter = 0;
    spectrumFrameCount = 0;
    bandEnergy.fill(0.0);
    transformRe.fill(0.0);
    transformIm.fill(0.0);

    // The band of every bin, as the layout defines it.
    const double top = bandTopHz(rate);
    const double lambda = maths::log(top / kLowestBandHz);
    bandHasBins.fill(false);
    binBand.fill(-1);
    binBegin.fill(0);
    binEnd.fill(0);
    for (uint32_t k = 1; k < kSpectrumBins; ++k)
    {
        const int32_t owner = bandOfFrequency(k * rate / double(kSpectrumSize), top, lambda);
        if (owner < 0)
            continue;
        const auto band = static_cast<int8_t>(owner);
        binBand[k] = band;
        if (!bandHasBins[band])
            binBegin[band] = uint16_t(k);
        binEnd[band] = uint16_t(k + 1);
        bandHasBins[band] = true;
    }

    designLoudnessFilters(loudness, rate);
}

void analyzeFrame(AnalysisAccumulator& acc, int mode, float left, float right)
{
    const double l = sanitise(left);
    const double r = sanitise(right);

    acc.leftEnergy += l * l;
    acc.rightEnergy += r * r;
    acc.crossEnergy += l * r;
    acc.meanPowerSum += 0.5 * (l * l + r * r);
    acc.peak = std::max(acc.peak, std::max(std::fabs(l), std::fabs(r)));

    acc.leftHistory[acc.historyPosition] = float(l);
    acc.rightHistory[acc.historyPosition] = float(r);
    acc.historyPosition = (acc.historyPosition + 1) & kSpectrumMask;

    acc.frames += 1;

    loudnessStep(acc.loudness, mode, l, r);

    if (acc.frames >= kSpectrumSize && ++acc.hopCounter == kSpectrumHop)
    {
        acc.hopCounter = 0;
        computeSpectrumFrame(acc);
    }
}

namespace
{

// Left and right as the two lanes of one vector: each lane gets exactly the IEEE operations of
// the per-frame step, in the same order, so the results are the same to the bit.
using lanes::Pair;
using lanes::splat;

// The same section of the left and the right filter: filterSample on both lanes.
struct BiquadPair
{
    Pair b0, b1, b2, a1, a2, s1, s2;

    BiquadPair(const BiquadSection& left, const BiquadSection& right)
        : b0{left.b0, right.b0}, b1{left.b1, right.b1}, b2{left.b2, right.b2},
          a1{left.a1, right.a1}, a2{left.a2, right.a2}, s1{left.s1, right.s1}, s2{left.s2, right.s2}
    {
    }

    void storeStates(BiquadSection& left, BiquadSection& right) const
    {
        left.s1 = s1[0];
        left.s2 = s2[0];
        right.s1 = s1[1];
        right.s2 = s2[1];
    }

    Pair step(Pair x)
    {
        const Pair y = b0 * x + s1;
        const Pair next1 = b1 * x - a1 * y + s2;
        const Pair next2 = b2 * x - a2 * y;
        s1 = lanes::flushTiny(next1);
        s2 = lanes::flushTiny(next2);
        return y;
    }
};

inline float sanitiseFloat(float sample)
{
    return std::isfinite(sample) ? sample : 0.0f;
}

// Frames until the next spectrum frame is due, counting the frame that completes it.
size_t framesToSpectrum(const AnalysisAccumulator& acc)
{
    if (acc.frames >= kSpectrumSize)
        return kSpectrumHop - acc.hopCounter;
    return size_t(kSpectrumSize - 1 + kSpectrumHop) - acc.frames;
}

// analyzeFrame for a run of frames in which no sub-block ends and no spectrum frame is due,
// except at its last frame; the caller completes those. The sums and states live in registers
// for the run.
template <int mode>
inline __attribute__((always_inline)) void analyzeRun(AnalysisAccumulator& acc, const float* in,
                                                      size_t count)
{
    Pair energies{acc.leftEnergy, acc.rightEnergy};
    double cross = acc.crossEnergy;
    double meanPower = acc.meanPowerSum;
    // The largest magnitude of each channel; every value is a non-negative number, so taking
    // the larger of the two at the end gives the same peak as comparing frame by frame.
    Pair peaks = splat(acc.peak);
    uint32_t position = acc.historyPosition;
    LoudnessMeter& meter = acc.loudness;
    double subBlockEnergy = meter.subBlockEnergy;
    BiquadPair shelf(meter.filters[0][0], meter.filters[1][0]);
    BiquadPair highPass(meter.filters[0][1], meter.filters[1][1]);
    BiquadSection& shelfLeft = meter.filters[0][0];
    BiquadSection& highPassLeft = meter.filters[0][1];

    for (size_t i = 0; i < count; ++i)
    {
        const float left = sanitiseFloat(in[2 * i]);
        const float right = sanitiseFloat(in[2 * i + 1]);
        const Pair x{double(left), double(right)};
        const Pair squares = x * x;
        energies += squares;
        cross += x[0] * x[1];
        meanPower += 0.5 * (squares[0] + squares[1]);
        const Pair magnitudes = lanes::magnitude(x);
        peaks = peaks < magnitudes ? magnitudes : peaks;

        acc.leftHistory[position] = left;
        acc.rightHistory[position] = right;
        position = (position + 1) & kSpectrumMask;

        // A frame's energy starts from zero, and zero plus the first channel's square is that
        // square exactly.
        if (mode == 1)
        {
            const double y = filterSample(highPassLeft, filterSample(shelfLeft, x[0]));
            subBlockEnergy += y * y;
        }
        else
        {
            const Pair y = highPass.step(shelf.step(x));
            const Pair weighted = y * y;
            subBlockEnergy += weighted[0] + weighted[1];
        }
    }

    acc.leftEnergy = energies[0];
    acc.rightEnergy = energies[1];
    acc.crossEnergy = cross;
    acc.meanPowerSum = meanPower;
    acc.peak = std::max(acc.peak, std::max(peaks[0], peaks[1]));
    acc.historyPosition = position;
    if (mode != 1)
    {
        shelf.storeStates(meter.filters[0][0], meter.filters[1][0]);
        highPass.storeStates(meter.filters[0][1], meter.filters[1][1]);
    }
    meter.subBlockEnergy = subBlockEnergy;
}

} // namespace

VELMORA_WITH_AVX2_CLONE void analyzeFrames(AnalysisAccumulator& acc, int mode,
                                           const float* interleaved, size_t count)
{
    LoudnessMeter& meter = acc.loudness;
    meter.channels = mode == 1 ? 1 : 2;
    while (count != 0)
    {
        const size_t toSubBlockEnd = size_t(meter.blockLength - meter.subBlockFrames);
        const size_t run = std::min({count, toSubBlockEnd, framesToSpectrum(acc)});
        if (mode == 1)
            analyzeRun<1>(acc, interleaved, run);
        else
            analyzeRun<2>(acc, interleaved, run);
        interleaved += 2 * run;
        count -= run;

        // The frames of the run at or past the history's length count toward the next hop.
        const uint64_t before = acc.frames;
        acc.frames += run;
        if (acc.frames >= kSpectrumSize)
            acc.hopCounter += uint32_t(acc.frames - std::max<uint64_t>(before, kSpectrumSize - 1));
        meter.subBlockFrames += run;
        if (meter.subBlockFrames >= meter.blockLength)
            finishSubBlock(meter);
        if (acc.hopCounter == kSpectrumHop)
        {
            acc.hopCounter = 0;
            computeSpectrumFrame(acc);
        }
    }
}

namespace
{

// The butterflies of a stage, written once over a lane type: `double` runs them one at a time,
// as the transform is defined; `Quad` four at a time. Each lane gets exactly the operations of
// one butterfly, so both give the same bits. Where the processor has no four-wide registers the
// compiler splits each Quad operation in two; either way the butterflies of a stage overlap
// instead of waiting for one another.
using lanes::Quad;

// Quads pass by value only between functions of this file, all inlined, so the warning that a
// four-wide vector's calling convention depends on the instruction set does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"


// One radix-2 stage of the transform: butterflies `half` apart, twiddles w[j] = e^(-i pi j / half).
template <class V, uint32_t half>
inline __attribute__((always_inline)) void oneStage(double* re, double* im, const double* wr,
                                                    const double* wi)
{
    constexpr uint32_t lanes = sizeof(V) / sizeof(double);
    static_assert(half % lanes == 0, "whole vectors of butterflies");
    for (uint32_t start = 0; start < kSpectrumSize; start += 2 * half)
    {
        double* ar = re + start;
        double* ai = im + start;
        double* br = ar + half;
        double* bi = ai + half;
        for (uint32_t j = 0; j < half; j += lanes)
        {
            const V bR = lanes::load<V>(br + j), bI = lanes::load<V>(bi + j);
            const V aR = lanes::load<V>(ar + j), aI = lanes::load<V>(ai + j);
            const V wR = lanes::load<V>(wr + j), wI = lanes::load<V>(wi + j);
            const V tr = bR * wR - bI * wI;
            const V ti = bR * wI + bI * wR;
            lanes::store(br + j, aR - tr);
            lanes::store(bi + j, aI - ti);
            lanes::store(ar + j, aR + tr);
            lanes::store(ai + j, aI + ti);
        }
    }
}

// The stages of half-sizes `half` and 2 `half` in one pass. The second stage's twiddle for the
// upper pair is e^(-i pi (j + half) / (2 half)) = -i w2[j].
template <class V, uint32_t half>
inline __attribute__((always_inline)) void twoStages(double* re, double* im, const double* w1r,
                                                     const double* w1i, const double* w2r,
                                                     const double* w2i)
{
    constexpr uint32_t lanes = sizeof(V) / sizeof(double);
    static_assert(half % lanes == 0, "whole vectors of butterflies");
    for (uint32_t start = 0; start < kSpectrumSize; start += 4 * half)
    {
        double* ar = re + start;
        double* ai = im + start;
        double* br = ar + half;
        double* bi = ai + half;
        double* cr = br + half;
        double* ci = bi + half;
        double* dr = cr + half;
        double* di = ci + half;
        for (uint32_t j = 0; j < half; j += lanes)
        {
            const V aR = lanes::load<V>(ar + j), aI = lanes::load<V>(ai + j);
            const V bR = lanes::load<V>(br + j), bI = lanes::load<V>(bi + j);
            const V cR = lanes::load<V>(cr + j), cI = lanes::load<V>(ci + j);
            const V dR = lanes::load<V>(dr + j), dI = lanes::load<V>(di + j);
            const V v1r = lanes::load<V>(w1r + j), v1i = lanes::load<V>(w1i + j);
            const V v2r = lanes::load<V>(w2r + j), v2i = lanes::load<V>(w2i + j);
            // First stage: (a, b) and (c, d) with w1.
            const V tbr = bR * v1r - bI * v1i;
            const V tbi = bR * v1i + bI * v1r;
            const V tdr = dR * v1r - dI * v1i;
            const V tdi = dR * v1i + dI * v1r;
            const V a1r = aR + tbr, a1i = aI + tbi;
            const V b1r = aR - tbr, b1i = aI - tbi;
            const V c1r = cR + tdr, c1i = cI + tdi;
            const V d1r = cR - tdr, d1i = cI - tdi;
            // Second stage: (a, c) with w2, (b, d) with -i w2.
            const V tcr = c1r * v2r - c1i * v2i;
            const V tci = c1r * v2i + c1i * v2r;
            const V wdr = v2i, wdi = -v2r;
            const V ter = d1r * wdr - d1i * wdi;
            const V tei = d1r * wdi + d1i * wdr;
            lanes::store(ar + j, a1r + tcr);
            lanes::store(ai + j, a1i + tci);
            lanes::store(cr + j, a1r - tcr);
            lanes::store(ci + j, a1i - tci);
            lanes::store(br + j, b1r + ter);
            lanes::store(bi + j, b1i + tei);
            lanes::store(dr + j, b1r - ter);
            lanes::store(di + j, b1i - tei);
        }
    }
}

template <class V>
inline __attribute__((always_inline)) void transformWith(AnalysisAccumulator& acc)
{
    double* re = acc.transformRe.data();
    double* im = acc.transformIm.data();

    // The first two stages need no multiplications (twiddles 1 and -i).
    for (uint32_t i = 0; i < kSpectrumSize; i += 4)
    {
        const double r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
        const double r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
        const double r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
        const double r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
        re[i] = r0 + r2;
        im[i] = i0 + i2;
        re[i + 2] = r0 - r2;
        im[i + 2] = i0 - i2;
        // (r3 + i i3) times -i is i3 - i r3.
        re[i + 1] = r1 + i3;
        im[i + 1] = i1 - r3;
        re[i + 3] = r1 - i3;
        im[i + 3] = i1 + r3;
    }

    // The remaining stages two at a time: the same butterflies and twiddles as one stage after
    // the other, with half the passes over the buffer.
    const double* twRe = acc.twiddleRe.data();
    const double* twIm = acc.twiddleIm.data();
    twoStages<V, 4>(re, im, twRe + 3, twIm + 3, twRe + 7, twIm + 7);
    twoStages<V, 16>(re, im, twRe + 15, twIm + 15, twRe + 31, twIm + 31);
    twoStages<V, 64>(re, im, twRe + 63, twIm + 63, twRe + 127, twIm + 127);
    twoStages<V, 256>(re, im, twRe + 255, twIm + 255, twRe + 511, twIm + 511);
    oneStage<V, 1024>(re, im, twRe + 1023, twIm + 1023);
}

#pragma GCC diagnostic pop

} // namespace

VELMORA_WITH_AVX2_CLONE void transformInPlace(AnalysisAccumulator& acc)
{
    transformWith<Quad>(acc);
}

void transformOneByOne(AnalysisAccumulator& acc)
{
    transformWith<double>(acc);
}

VELMORA_WITH_AVX2_CLONE void computeSpectrumFrame(AnalysisAccumulator& acc)
{
    // Both channels are real, so one complex transform carries them: left as the real part,
    // right as the imaginary part, separated again by the conjugate symmetry of real spectra.
    double* re = acc.transformRe.data();
    double* im = acc.transformIm.data();
    const uint32_t oldest = acc.historyPosition;
    for (uint32_t n = 0; n < kSpectrumSize; ++n)
    {
        const uint32_t slot = (oldest + n) & kSpectrumMask;
        const double w = acc.window[n];
        const uint32_t target = acc.bitReversed[n];
        re[target] = w * double(acc.leftHistory[slot]);
        im[target] = w * double(acc.rightHistory[slot]);
    }
    transformInPlace(acc);

    // A power of two: multiplying by its reciprocal rounds exactly as dividing by it would, and
    // costs a fraction of a division.
    constexpr double kNorm = double(kSpectrumSize) * double(kSpectrumSize);
    static_assert((kSpectrumSize & (kSpectrumSize - 1)) == 0, "kNorm is a power of two");
    constexpr double kInverseNorm = 1.0 / kNorm;
    // Band by band, each summed in the order of its bins, left channel first: the sums of
    // different bands do not wait for one another.
    double power[kBandCount] = {};
    for (uint32_t b = 0; b < kBandCount; ++b)
    {
        double sum = 0.0;
        // Left: X_L[k] = (Z[k] + conj Z[N - k]) / 2.
        for (uint32_t k = acc.binBegin[b]; k < acc.binEnd[b]; ++k)
        {
            const uint32_t mirror = kSpectrumSize - k;
            const double xr = 0.5 * (re[k] + re[mirror]);
            const double xi = 0.5 * (im[k] - im[mirror]);
            sum += (xr * xr + xi * xi) * kInverseNorm;
        }
        // Right: X_R[k] = (Z[k] - conj Z[N - k]) / 2i.
        for (uint32_t k = acc.binBegin[b]; k < acc.binEnd[b]; ++k)
        {
            const uint32_t mirror = kSpectrumSize - k;
            const double xr = 0.5 * (im[k] + im[mirror]);
            const double xi = 0.5 * (re[mirror] - re[k]);
            sum += (xr * xr + xi * xi) * kInverseNorm;
        }
        power[b] = sum;
    }

    for (uint32_t b = 0; b < kBandCount; ++b)
        acc.bandEnergy[b] += power[b];
    acc.spectrumFrameCount += 1;
}

AnalysisSnapshot buildSnapshot(const AnalysisAccumulator& acc)
{
    AnalysisSnapshot snap;
    snap.resonanceHz = 0.0f;
    snap.resonanceDb = 0.0f;
    snap.lowShare = 0.0f;
    snap.highShare = 0.0f;
    snap.reliable = false;
    snap.bandDb = AnalysisSnapshot::filledBands(kLevelFloorDb);

    snap.sampleRate = float(acc.sampleRate);
    snap.seconds = float(double(acc.frames) / acc.sampleRate);
    snap.spectrumFrames = acc.spectrumFrameCount;

    const double frameCount = double(std::max<uint64_t>(acc.frames, 1));
    const float rms = float(std::sqrt(acc.meanPowerSum / frameCount));
    snap.rmsDbfs = dbOf(rms);
    snap.samplePeakDbfs = dbOf(float(acc.peak));
    snap.crestDb = std::max(snap.samplePeakDbfs - snap.rmsDbfs, 0.0f);
    snap.integratedLufs = float(integratedLoudness(acc.loudness));

    if (acc.leftEnergy + acc.rightEnergy > 1e-10)
        snap.correlation =
            float(acc.crossEnergy / std::sqrt(std::max(acc.leftEnergy * acc.rightEnergy, 1e-30)));
    else
        snap.correlation = 1.0f;
    snap.balanceDb =
        float(10.0 * maths::log10((acc.leftEnergy + 1e-15) / (acc.rightEnergy + 1e-15)));

    // Spectral figures.
    const double frameDivisor = double(std::max<uint32_t>(acc.spectrumFrameCount, 1));
    double total = 0.0;
    for (uint32_t b = 0; b < kBandCount; ++b)
        total += acc.bandEnergy[b];
    const double totalFloor = std::max(total, 1e-20);
    double centre[kBandCount];
    for (uint32_t b = 0; b < kBandCount; ++b)
    {
        const double e = acc.bandEnergy[b];
        snap.bandDb[b] = float(10.0 * maths::log10(std::max(e / frameDivisor, 1e-15)));
        centre[b] = bandCentreHz(acc.sampleRate, b);
        if (centre[b] < 180.0)
            snap.lowShare += float(e / totalFloor);
        if (centre[b] > 4500.0)
            snap.highShare += float(e / totalFloor);
    }

    // Resonance: the band standing out most over its neighbours. A band that receives no
    // transform bin at this rate always reads -150 dB and says nothing about the material, so
    // only neighbours that own a bin form the reference level; a band with no such neighbour
    // has nothing to stand out from.
    if (total > 1e-12)
    {
        float best = 0.0f;
        for (uint32_t j = 2; j + 2 < kBandCount; ++j)
        {
            if (centre[j] < 100.0)
                continue;
            float neighbourSum = 0.0f;
            int neighbours = 0;
            for (const uint32_t n : {j - 2, j - 1, j + 1, j + 2})
                if (acc.bandHasBins[n])
                {
                    neighbourSum += snap.bandDb[n];
                    ++neighbours;
                }
            if (neighbours == 0)
                continue;
            const float prominence = snap.bandDb[j] - neighbourSum / float(neighbours);
            if (prominence > best && acc.bandEnergy[j] / total > 0.04)
            {
                snap.resonanceDb = prominence;
                snap.resonanceHz = float(centre[j]);
                best = prominence;
            }
        }
    }

    snap.reliable = snap.spectrumFrames >= 12 && snap.rmsDbfs > -55.0f && snap.seconds >= 6.0f;
    return snap;
}

} // namespace velmora
