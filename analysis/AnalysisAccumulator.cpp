#include "AnalysisAccumulator.hpp"

#include "CpuClones.hpp"
#include "Lanes.hpp"
#include "Maths.hpp"
#include "Resonance.hpp"
#include "SpectrumWindow.hpp"

#include <algorithm>
#include <cmath>

namespace velmora
{

namespace
{

inline double sanitise(float sample)
{
    return std::isfinite(sample) ? double(sample) : 0.0;
}

inline float sanitiseFloat(float sample)
{
    return std::isfinite(sample) ? sample : 0.0f;
}

} // namespace

AnalysisAccumulator::AnalysisAccumulator() : window(hannWindow())
{
    reset(kFallbackSampleRate);
}

void AnalysisAccumulator::reset(double rate)
{
    sampleRate = rate;
    leftEnergy = rightEnergy = crossEnergy = meanPowerSum = peak = 0.0;
    frames = 0;
    history = SpectrumHistory{};
    spectrumFrameCount = 0;
    bandEnergy.fill(0.0);
    transform.re.fill(0.0);
    transform.im.fill(0.0);
    bands = bandMapAt(rate);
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

    SpectrumHistory& history = acc.history;
    history.left[history.position] = float(l);
    history.right[history.position] = float(r);
    history.position = (history.position + 1) & kSpectrumMask;

    acc.frames += 1;

    loudnessStep(acc.loudness, mode, l, r);

    if (acc.frames >= kSpectrumSize && ++history.hopCounter == kSpectrumHop)
    {
        history.hopCounter = 0;
        computeSpectrumFrame(acc);
    }
}

namespace
{

// Left and right as the two lanes of one vector: each lane gets exactly the IEEE operations of
// the per-frame step, in the same order, so the results are the same to the bit.
using lanes::Pair;
using lanes::splat;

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
    SpectrumHistory& history = acc.history;
    uint32_t position = history.position;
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

        history.left[position] = left;
        history.right[position] = right;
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
    history.position = position;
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
        const size_t run =
            std::min({count, toSubBlockEnd, framesToSpectrum(acc.history, acc.frames)});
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
            acc.history.hopCounter +=
                uint32_t(acc.frames - std::max<uint64_t>(before, kSpectrumSize - 1));
        meter.subBlockFrames += run;
        if (meter.subBlockFrames >= meter.blockLength)
            finishSubBlock(meter);
        if (acc.history.hopCounter == kSpectrumHop)
        {
            acc.history.hopCounter = 0;
            computeSpectrumFrame(acc);
        }
    }
}

VELMORA_WITH_AVX2_CLONE void computeSpectrumFrame(AnalysisAccumulator& acc)
{
    // The history, oldest frame first, windowed into the transform in bit-reversed order: left
    // as the real part, right as the imaginary part.
    SpectrumTransform& transform = acc.transform;
    const SpectrumHistory& history = acc.history;
    const uint32_t oldest = history.position;
    for (uint32_t n = 0; n < kSpectrumSize; ++n)
    {
        const uint32_t slot = (oldest + n) & kSpectrumMask;
        const double w = acc.window[n];
        const uint32_t target = transform.bitReversed[n];
        transform.re[target] = w * double(history.left[slot]);
        transform.im[target] = w * double(history.right[slot]);
    }
    transformInPlace(transform);

    double power[kBandCount] = {};
    bandPowers(transform, acc.bands, power);
    for (uint32_t b = 0; b < kBandCount; ++b)
        acc.bandEnergy[b] += power[b];
    acc.spectrumFrameCount += 1;
}

AnalysisSnapshot buildSnapshot(const AnalysisAccumulator& acc)
{
    AnalysisSnapshot snap;
    snap.sampleRate = float(acc.sampleRate);
    snap.seconds = float(double(acc.frames) / acc.sampleRate);
    snap.spectrumFrames = acc.spectrumFrameCount;

    const double frameCount = double(std::max<uint64_t>(acc.frames, 1));
    const float rms = float(std::sqrt(acc.meanPowerSum / frameCount));
    snap.rmsDbfs = dbOf(rms);
    snap.samplePeakDbfs = dbOf(float(acc.peak));
    snap.crestDb = std::max(snap.samplePeakDbfs - snap.rmsDbfs, 0.0f);
    snap.integratedLufs = float(integratedLoudness(acc.loudness.gating));

    if (acc.leftEnergy + acc.rightEnergy > 1e-10)
        snap.correlation =
            float(acc.crossEnergy / std::sqrt(std::max(acc.leftEnergy * acc.rightEnergy, 1e-30)));
    else
        snap.correlation = 1.0f;
    snap.balanceDb =
        float(10.0 * maths::log10((acc.leftEnergy + 1e-15) / (acc.rightEnergy + 1e-15)));

    const BandShares shares = bandShares(acc.bandEnergy, acc.spectrumFrameCount, acc.sampleRate);
    snap.bandDb = shares.bandDb;
    snap.lowShare = shares.lowShare;
    snap.highShare = shares.highShare;
    const Resonance resonance = findResonance(shares, acc.bandEnergy, acc.bands.bandHasBins);
    snap.resonanceHz = resonance.hz;
    snap.resonanceDb = resonance.prominenceDb;

    snap.reliable = snap.spectrumFrames >= 12 && snap.rmsDbfs > -55.0f && snap.seconds >= 6.0f;
    return snap;
}

} // namespace velmora
