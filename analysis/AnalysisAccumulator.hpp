// Spectrum, loudness and level accumulation over one analysis, and the snapshot built from it.
//
// One accumulator serves one analysis: the live one belongs to the analysis worker, a reference
// run creates its own. Only the thread that owns an accumulator touches it (the analysis thread,
// or a tool). It is one fixed-size object: every buffer is a member, so resetting, feeding frames
// and building snapshots never allocate. Call `reset` before the first frame.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "BandLayout.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora
{

constexpr uint32_t kSpectrumHop = 1024;               // frames between spectrum frames
constexpr uint32_t kSubBlocksPerGate = 4;             // 4 x 100 ms = one 400 ms gating block
constexpr uint32_t kGateHistogramBins = 1001;         // 0.1 dB bins from -90 LUFS upward
constexpr float kNoBandDb = -150.0f; // a band without energy, once analysed


// One biquad section: coefficients and its transposed direct form II state.
struct BiquadSection
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};

// ITU-R BS.1770 loudness: K-weighting, 100 ms sub-blocks combined into 400 ms gating blocks
// stepping by 100 ms, and a 0.1 dB histogram of the blocks that pass the absolute gate, so
// integrated loudness costs the same however long the analysis has run.
struct LoudnessMeter
{
    BiquadSection filters[2][2] = {}; // [channel][stage]: stage 0 high shelf, stage 1 high-pass
    double sampleRate = kFallbackSampleRate;      // Hz the filters were designed for
    double subBlockValues[kSubBlocksPerGate] = {}; // mean-square energy of the last sub-blocks
    double subBlockEnergy = 0.0;                   // K-weighted energy of the current sub-block
    uint64_t subBlockFrames = 0;
    uint64_t blockLength = 4800; // frames per 100 ms sub-block
    uint64_t completedSubBlocks = 0;
    uint32_t subBlockPosition = 0;                   // next slot of subBlockValues
    double histogramEnergy[kGateHistogramBins] = {}; // summed mean-square energy per bin
    uint64_t histogramCount[kGateHistogramBins] = {};
    int32_t channels = 2; // channels weighted: 1 (mono) or 2
};

// Resets the meter and designs its K-weighting filters for a sample rate.
void designLoudnessFilters(LoudnessMeter& meter, double sampleRate);

// Loudness of one gating block of mean-square energy z, LUFS.
double gatingBlockLoudness(double z);

// Records one gating block in the histogram, unless it falls below the -70 LUFS absolute gate.
void addGatingBlock(LoudnessMeter& meter, double z);

// Gated integrated loudness of everything the meter has recorded; -90 when no block passed.
double integratedLoudness(const LoudnessMeter& meter);

struct AnalysisAccumulator
{
    AnalysisAccumulator();
    AnalysisAccumulator(const AnalysisAccumulator&) = delete;
    AnalysisAccumulator& operator=(const AnalysisAccumulator&) = delete;

    // Forgets everything and prepares for material at this sample rate.
    void reset(double rate);

    // Level side (sums over every frame since the reset).
    double sampleRate = kFallbackSampleRate;
    double leftEnergy = 0.0;   // sum L^2
    double rightEnergy = 0.0;  // sum R^2
    double crossEnergy = 0.0;  // sum L R
    double meanPowerSum = 0.0; // sum 0.5 (L^2 + R^2)
    double peak = 0.0;         // largest |L| or |R|
    uint64_t frames = 0;

    // Spectral side.
    std::array<float, kSpectrumSize> leftHistory{}; // circular, oldest at historyPosition
    std::array<float, kSpectrumSize> rightHistory{};
    uint32_t historyPosition = 0;
    uint32_t hopCounter = 0; // frames since the last spectrum frame, once filled
    uint32_t spectrumFrameCount = 0;
    std::array<float, kSpectrumSize> window{};   // symmetric Hann, w[0] = w[2047] = 0
    std::array<double, kBandCount> bandEnergy{}; // E(b): power summed over spectrum frames

    LoudnessMeter loudness;

    // Transform work area (2048 complex values, real and imaginary parts apart) and its
    // rate-independent tables, prepared once at construction.
    std::array<double, kSpectrumSize> transformRe{};
    std::array<double, kSpectrumSize> transformIm{};
    std::array<double, kSpectrumSize - 1> twiddleRe{}; // stage with half-size h at offset h - 1
    std::array<double, kSpectrumSize - 1> twiddleIm{};
    std::array<uint16_t, kSpectrumSize> bitReversed{};

    // Band of each transform bin at the current rate (-1: outside 30 Hz..fmax, never used), and
    // whether each band receives at least one bin; both follow from the rate alone.
    std::array<int8_t, kSpectrumBins> binBand{};
    std::array<bool, kBandCount> bandHasBins{};
    // The bins of band b are binBegin[b] up to binEnd[b]: the layout's bands are contiguous and
    // ascend with frequency. Empty where a band receives no bin.
    std::array<uint16_t, kBandCount> binBegin{};
    std::array<uint16_t, kBandCount> binEnd{};
};

// The per-frame step: levels, loudness, history, and a spectrum frame every 1024 frames once
// the history is full. mode 1 weights only the left channel for loudness, 2 both. This is the
// arithmetic as it stands; `analyzeFrames` is its fast form.
void analyzeFrame(AnalysisAccumulator& acc, int mode, float left, float right);

// analyzeFrame for `count` frames, left and right interleaved, with the same result to the bit:
// the left and right sides of each step run as the two lanes of one vector, and the running
// sums stay in registers between the spectrum frames and sub-block ends.
void analyzeFrames(AnalysisAccumulator& acc, int mode, const float* interleaved, size_t count);

// Adds one 2048-point spectrum frame of the history (oldest sample first) to the band energies.
void computeSpectrumFrame(AnalysisAccumulator& acc);

// In-place forward transform of the work area, X[k] = sum x[n] e^(-2 pi i k n / 2048),
// unscaled. The input must already be in bit-reversed order.
void transformInPlace(AnalysisAccumulator& acc);
// transformInPlace one butterfly at a time: the arithmetic it must match to the bit.
void transformOneByOne(AnalysisAccumulator& acc);

// A complete snapshot of everything accumulated since the reset; reads the accumulator only.
AnalysisSnapshot buildSnapshot(const AnalysisAccumulator& acc);

} // namespace velmora
