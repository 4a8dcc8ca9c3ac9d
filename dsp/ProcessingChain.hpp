// The corrective chain that `run` executes on the host's audio thread: input stage, band splits
// and detectors, the per-channel tone path (band reductions, two bells, dynamic gain, colour,
// depth taps), width, level match, monitoring and the output guard. Everything inside belongs to
// the audio thread; `resetChain` runs only while the host does not call `run`.
//
// The arithmetic is part of the product's sound: single precision where a gain, a parameter or a
// dB figure is involved, double precision for the signal and every follower, in a fixed order.
// Every exponential, logarithm, tangent and tanh is the product's own (Maths.hpp), never the C
// library's. Renders are therefore bit-identical whatever the host's block size, the C library or
// the processor. Denormals are flushed to zero while a block runs, so a silence after a loud
// passage costs no more than the passage.
#pragma once

#include "Constants.hpp"
#include "EngineCodes.hpp"
#include "Maths.hpp"
#include "Parameters.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora
{

// The depth line covers the longest tap (53 ms) up to 192 kHz; a power of two so that the read
// and write positions wrap with a mask.
constexpr uint32_t kDepthLineLength = 32768;
constexpr uint32_t kDepthLineMask = kDepthLineLength - 1;
constexpr uint32_t kDepthTapCount = 4;
// Filters follow the 20 ms parameter smoothing closely enough when redesigned this often.
constexpr uint32_t kDesignInterval = 32;

// A peaking (bell) section: trapezoidal-integrated state-variable filter, double precision.
// Coefficients change only through `designFilters`; the states carry over a redesign.
// `process` is the per-sample step; the chain runs the same operations on both channels at once.
struct SvfBell
{
    double a1 = 1.0; // 1 / (1 + g (g + k))
    double a2 = 0.0; // g a1
    double a3 = 0.0; // g a2
    double k = 1.0;  // damping, 1 / (Q A)
    double m1 = 0.0; // band-pass mix, k (A^2 - 1)
    double ic1eq = 0.0;
    double ic2eq = 0.0;

    // Coefficients and states that pass the signal through untouched.
    void setPassThrough() { *this = SvfBell{}; }

    double process(double x)
    {
        const double d = x - ic2eq;
        const double bp = a1 * ic1eq + a2 * d;
        const double lp = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = 2.0 * bp - ic1eq;
        ic2eq = 2.0 * lp - ic2eq;
        // Decaying states would otherwise sink into the denormal range and stall the CPU.
        if (std::fabs(ic1eq) < kFlushFloor)
            ic1eq = 0.0;
        if (std::fabs(ic2eq) < kFlushFloor)
            ic2eq = 0.0;
        return x + m1 * bp;
    }
};

// The four meter values of one block; restarted at the start of every block.
struct BlockMeters
{
    float inPeakDb = kLevelFloorDb;  // sanitised input before the input gain, both channels
    float outPeakDb = kLevelFloorDb; // the samples handed to the host
    float reductionDb = 0.0f;        // largest glue plus low-band reduction
    float essReductionDb = 0.0f;     // largest sibilance-band reduction
};

class ProcessingChain
{
public:
    ProcessingChain();

    // Holds 256 KiB of delay line: lives inside its owner, never copied.
    ProcessingChain(const ProcessingChain&) = delete;
    ProcessingChain& operator=(const ProcessingChain&) = delete;

    // Clears every state and designs the chain for `rate` (sanitised); the targets survive and
    // the smoothed values jump to them. The first block after a reset starts its smoothed values
    // at the targets it was given, so that the settings present when processing starts apply
    // from its first sample instead of gliding in from whatever the chain held before.
    void resetChain(double rate);

    // Block meters restart with every block.
    void resetMeters() { meters = BlockMeters{}; }

    // The per-sample loop. `kInputMono` reads only input 0 and writes only output 0;
    // `kInputStereo` reads and writes both channels. A frame count of 0 touches nothing, not
    // even the pointers.
    void processBlock(const float* const* inputs, float* const* outputs, uint32_t frames,
                      InputMode inputMode);

    // Turns the smoothed resonance and presence settings into the four sections' coefficients.
    void designFilters();

    // Rates outside 16..192 kHz, or not finite, run the chain at kFallbackSampleRate.
    static double sanitiseRate(double rate);

    double chainSampleRate = kFallbackSampleRate;
    ParameterSet targetValues = defaultParameterSet();   // as copied at block start
    ParameterSet smoothedValues = defaultParameterSet(); // after the per-sample smoothing
    std::array<SvfBell, 2> resonanceSections{};          // left, right
    std::array<SvfBell, 2> presenceSections{};           // left, right
    std::array<double, 2> listenLow{};                   // one-pole low-pass at 0.7 f
    std::array<double, 2> listenHigh{};                  // one-pole low-pass at 1.4 f
    float listenAmount = 0.0f;                           // listen crossfade, 0..1
    // Coloured signal, left and right side by side: a tap reads both channels in one load.
    float depthLine[kDepthLineLength][2] = {};
    uint32_t depthWritePos = 0;
    uint32_t designCounter = 0;                       // running sample count; wraps at 2^32
    std::array<uint32_t, kDepthTapCount> depthTaps{}; // samples
    std::array<double, 2> lowSplit{};                 // one-pole low-pass at 130 Hz
    std::array<double, 2> highSplit{};                // one-pole low-pass near 5.2 kHz
    double fullPowerEnv = 0.0;
    double lowPowerEnv = 0.0;
    double sibilanceEnv = 0.0;
    double levelEnv = 0.0;
    double glueEnv = 0.0;
    double fastEnv = 0.0;
    double slowEnv = 0.0;
    double glueCutDb = 0.0;
    double essCutDb = 0.0;
    double lowCutDb = 0.0;
    double inputPowerEnv = 0.0;
    double outputPowerEnv = 0.0;
    double matchGain = 1.0;
    uint64_t matchSamples = 0;
    float wetAmount = 0.0f;     // processed proportion
    float beforeAmount = 0.0f;  // A/B amount toward the clean input
    bool startAtTargets = true; // the next block with frames is the first after a reset
    BlockMeters meters;
    // What runs the per-sample batches. Every path gives the same bits, so this decides speed
    // alone; the fastest the processor runs unless replaced between blocks.
    const maths::Batches* batches = &maths::batches();

private:
    // Follower coefficients (1 - pole) that depend on the rate alone, computed at reset from
    // the same expressions the per-sample step would use.
    struct RateCoefficients
    {
        double smoothing = 0.0; // 20 ms: parameters, match gain, A/B and listen crossfades
        double wet = 0.0;       // 5 ms
        double lowSplit = 0.0;  // 130 Hz
        double highSplit = 0.0; // min(0.3 fs, 5200) Hz
        double power = 0.0;     // 120 ms
        // Peak followers: release, attack.
        double sibilance[2] = {};
        double level = 0.0;
        double essCut[2] = {};
        double lowCut[2] = {};
        double glueEnv[2] = {};
        double fast = 0.0;
        double slow = 0.0;
        double glueCut = 0.0;
        double match = 0.0; // 700 ms
        double halfSecond = 0.0;
    };

    // A value computed from one single-precision input, kept until the input changes: the
    // function is pure, so reusing its last result is exact.
    struct Memo
    {
        float key = std::numeric_limits<float>::quiet_NaN(); // matches no input
        float value = 1.0f;

        // Whether every figure of a chunk is the key, so that the value serves them all.
        bool serves(const float* gainDb, uint32_t count) const;
    };

    struct DesignInputs
    {
        float role = 0.0f;
        float intensity = 0.0f;
        float resonance = 0.0f;
        float resHz = 0.0f;
        float presence = 0.0f;
        bool valid = false;
    };

    struct ListenPoles
    {
        float listenHz = std::numeric_limits<float>::quiet_NaN(); // matches no input
        double lowStep = 0.0;                                     // 1 - pole at 0.7 f
        double highStep = 0.0;                                    // 1 - pole at 1.4 f
    };

    // Whether a chunk's controls put the dynamics, colour and depth to work at any sample.
    struct StagesInUse
    {
        bool dynamics = false; // `low`, `ess`, `glue` or `punch` other than 0
        bool colour = false;
        bool depth = false;
    };

    // What stays fixed for a block and the running state while it runs; defined with the stages.
    struct BlockSettings;
    struct BlockState;

    // What one stage of a chunk hands to the next, per sample; a chunk never exceeds one
    // filter-design interval. Pairs hold left and right.
    using Pair = double __attribute__((vector_size(16)));
    struct ChunkScratch
    {
        // The signal on its way through the chain: after the input gain, then after the tone
        // path, then after depth and width.
        Pair signal[kDesignInterval];
        Pair aboveHighSplit[kDesignInterval]; // the input-gained signal above the high split
        Pair belowLowSplit[kDesignInterval];  // the low split's output
        float cleanL[kDesignInterval];        // sanitised input, before the input gain
        float cleanR[kDesignInterval];
        float gainedL[kDesignInterval]; // sanitised input times the input gain
        float gainedR[kDesignInterval];

        // Controls: the smoothed settings of each sample, and what derives from them alone.
        double intensity[kDesignInterval];      // 0..1
        float lowAmount[kDesignInterval];       // `low`, %
        float essAmount[kDesignInterval];       // `ess`, %
        float glueAmount[kDesignInterval];      // `glue`, %
        float punchAmount[kDesignInterval];     // `punch`, %
        double colourAmount[kDesignInterval];   // tanh share of the coloured signal
        double depthAmount[kDesignInterval];    // weight of the depth taps
        float width[kDesignInterval];           // `width`, %
        float mix[kDesignInterval];             // `mix`, %
        float inputGain[kDesignInterval];       // factor
        double outputGain[kDesignInterval];     // factor
        double listenLowStep[kDesignInterval];  // 1 - pole of the listen low-pass at 0.7 f
        double listenHighStep[kDesignInterval]; // 1 - pole of the listen low-pass at 1.4 f

        // Detector envelopes.
        double fullPower[kDesignInterval];
        double lowPower[kDesignInterval];
        double sibilanceEnv[kDesignInterval];
        double levelEnv[kDesignInterval];
        double glueEnv[kDesignInterval];
        double fastEnv[kDesignInterval];
        double slowEnv[kDesignInterval];

        // Reduction targets (dB) and the transient gain (dB).
        double lowCutTarget[kDesignInterval];
        double essCutTarget[kDesignInterval];
        double glueCutTarget[kDesignInterval];
        double transientDb[kDesignInterval];
        // What the reduction targets' first pass decided: the sibilance ratio, q and the glue
        // excess where no logarithm is needed, and which samples take theirs from the batch.
        float sibilanceRatio[kDesignInterval];
        float sibilanceQ[kDesignInterval];
        double glueExcess[kDesignInterval];
        int32_t sibilanceNeedsLog[kDesignInterval]; // all bits set where one is needed
        int32_t glueNeedsLog[kDesignInterval];
        float sibilanceLog[kDesignInterval]; // the batch's logarithms, where needed
        float glueLog[kDesignInterval];

        // Gains of the tone path: the band reductions as (gain - 1), the dynamic gain whole.
        double lowCutFactor[kDesignInterval];
        double essCutFactor[kDesignInterval];
        double dynamicGain[kDesignInterval];

        // The level match's power followers: clean input, processed path.
        Pair tapSum[kDesignInterval]; // the depth taps' weighted sum
        double inputPower[kDesignInterval];
        double processedPower[kDesignInterval];
        double matchTarget[kDesignInterval]; // what the match gain follows
        // What the stereo frames' output needs beside the signal: the wet gain (output and
        // match), the listen share, the mix amount and the listen band.
        double wetGain[kDesignInterval];
        double listenShare[kDesignInterval];
        double mixAmount[kDesignInterval];
        Pair listenBand[kDesignInterval];

        // The batches' inputs and outputs: the low-band, sibilance and dynamic gains in dB side
        // by side, then as factors; tanh of both channels interleaved; the logarithms the
        // reduction targets need, in order.
        float gainDbBatch[3 * kDesignInterval];
        float gainBatch[3 * kDesignInterval];
        double tanhIn[2 * kDesignInterval];
        double tanhOut[2 * kDesignInterval];
        float log10In[2 * kDesignInterval];
        float log10Out[2 * kDesignInterval];
    };

    void computeRateCoefficients();
    // gain[k] = 10^(gainDb[k] / divisor) for a chunk, the last result kept in `memo`.
    void gainsOf(const float* gainDb, float divisor, float* gain, uint32_t count, Memo& memo) const;
    // The same for the low-band and sibilance reductions, side by side in `gainDb` and `gain`.
    void bandGainsOf(const float* gainDb, float* gain, uint32_t count);
    void updateListenPoles(float listenHz);

    // The stages of `processBlock`, in order. Each runs over the `count` samples of one chunk
    // (the block's frames from `offset` on) before the next starts. All are inlined into
    // `processBlock`, so that the block's running state stays in registers across them.
    BlockSettings settingsForBlock(const float* const* inputs, float* const* outputs,
                                   InputMode inputMode) const;
    void loadBlockState(BlockState& state) const;

    // Parameter smoothing, the filter-design cadence and each sample's controls.
    void smoothParameters(BlockState& state, const BlockSettings& settings, uint32_t count,
                          bool settled);
    bool stepSmoothing(double step);
    void redesignOnCadence(BlockState& state);
    void recordControls(const BlockSettings& settings, uint32_t k);
    void noteStagesInUse(StagesInUse& inUse, uint32_t k) const;

    // Input stage (sanitising, input gain, band splits) and the detectors' envelopes.
    void inputAndDetectors(BlockState& state, const BlockSettings& settings, uint32_t offset,
                           uint32_t count);
    void inputQuad(const float* in, float* clean, float* gained, uint32_t k, float& peak);
    void inputStage(BlockState& state, const BlockSettings& settings, uint32_t offset,
                    uint32_t count);
    Pair inputSample(BlockState& state, const BlockSettings& settings, uint32_t k);
    void followDetectors(BlockState& state, const BlockSettings& settings, uint32_t k, Pair signal,
                         Pair aboveHigh);

    // Reduction targets, the smoothed reductions and their gain factors.
    void dynamicGains(BlockState& state, const BlockSettings& settings, uint32_t count);
    bool dynamicsIdle(BlockState& state);
    uint32_t planReductionTargets(uint32_t count);
    void finishReductionTargets(uint32_t count);
    void smoothedReductions(BlockState& state, const BlockSettings& settings, uint32_t count);

    // Band reductions, the two bells, the dynamic gain and colour.
    void tonePath(BlockState& state, const BlockSettings& settings, uint32_t count);
    void bandsAndBells(BlockState& state, const BlockSettings& settings, uint32_t count);
    Pair depthTapSum(const BlockSettings& settings, uint32_t pos) const;
    void colour(const BlockState& state, uint32_t count);

    // Depth taps, width and the level measurement.
    void depthAndWidth(BlockState& state, const BlockSettings& settings, uint32_t count);

    // Level match, crossfades, listen region and mix, then the output guard and the peaks.
    void levelMatchAndMonitoring(BlockState& state, const BlockSettings& settings, uint32_t offset,
                                 uint32_t count, bool settled);
    void matchTargets(const BlockState& state, const BlockSettings& settings, uint32_t count,
                      bool warm);
    void followMatchGain(BlockState& state, const BlockSettings& settings, uint32_t k);
    void monitorMono(BlockState& state, const BlockSettings& settings, uint32_t frame, uint32_t k,
                     double wetGain, double listen, double amount);
    void followListen(BlockState& state, uint32_t k);
    void monitorStereo(BlockState& state, const BlockSettings& settings, uint32_t frame,
                       uint32_t k, double listen, double amount);
    void monitorStereoChunk(BlockState& state, const BlockSettings& settings, uint32_t offset,
                            uint32_t count, bool sharesMove);

    void storeBlockState(const BlockState& state);
    void publishMeters(const BlockState& state);

    RateCoefficients rate;
    Memo inputGainMemo;
    Memo outputGainMemo;
    Memo lowCutGainMemo;
    Memo essCutGainMemo;
    Memo dynamicGainMemo;
    double restCutFactor = 0.0;   // a band reduction of +0 dB, as (gain - 1)
    double restDynamicGain = 1.0; // a dynamic gain of 0 dB
    DesignInputs designed;
    ListenPoles listenPoles;
    ChunkScratch scratch{};
};

} // namespace velmora
