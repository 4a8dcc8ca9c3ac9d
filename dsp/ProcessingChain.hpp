// The corrective chain that `run` executes on the host's audio thread: input stage, band splits
// and detectors, the per-channel tone path (band reductions, two bells, dynamic gain, colour,
// depth taps), width, level match, monitoring and the output guard. Everything inside belongs to
// the audio thread; `resetChain` runs only while the host does not call `run`.
//
// The arithmetic is part of the product's sound: single precision where a gain, a parameter or a
// dB figure is involved, double precision for the signal and every follower, in a fixed order.
// Renders are therefore bit-identical whatever the host's block size. Denormals are flushed to
// zero while a block runs, so a silence after a loud passage costs no more than the passage.
#pragma once

#include "Constants.hpp"
#include "EngineCodes.hpp"
#include "MathKernels.hpp"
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
    float reductionDb = 0.0f;    // largest glue plus low-band reduction
    float essReductionDb = 0.0f; // largest sibilance-band reduction
};

class ProcessingChain
{
public:
    ProcessingChain();

    // Holds 256 KiB of delay line: lives inside its owner, never copied.
    ProcessingChain(const ProcessingChain&) = delete;
    ProcessingChain& operator=(const ProcessingChain&) = delete;

    // Clears every state and designs the chain for `rate` (sanitised); the targets survive and
    // the smoothed values jump to them.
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
    float wetAmount = 0.0f;    // processed proportion
    float beforeAmount = 0.0f; // A/B amount toward the clean input
    BlockMeters meters;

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

    // What one stage of a chunk hands to the next, per sample; a chunk never exceeds one
    // filter-design interval.
    using Pair = double __attribute__((vector_size(16)));
    struct ChunkScratch
    {
        Pair work[kDesignInterval];
        Pair high[kDesignInterval];
        Pair low[kDesignInterval];
        double intensity[kDesignInterval];
        double fullPow[kDesignInterval];
        double lowPow[kDesignInterval];
        double sibilance[kDesignInterval];
        double level[kDesignInterval];
        double glueLevel[kDesignInterval];
        double fast[kDesignInterval];
        double slow[kDesignInterval];
        double lowTarget[kDesignInterval];
        double essTarget[kDesignInterval];
        double glueTarget[kDesignInterval];
        double punchDb[kDesignInterval];
        double color[kDesignInterval];
        double depth[kDesignInterval];
        double lowFactor[kDesignInterval];
        double essFactor[kDesignInterval];
        double dynamicGain[kDesignInterval];
        double inPow[kDesignInterval];
        double outPow[kDesignInterval];
        float cleanL[kDesignInterval];
        float cleanR[kDesignInterval];
        float lowAmount[kDesignInterval];
        float essAmount[kDesignInterval];
        float glueAmount[kDesignInterval];
        float punchAmount[kDesignInterval];
        float width[kDesignInterval];
        float output[kDesignInterval];
        float mix[kDesignInterval];
        float listenHz[kDesignInterval];
        // Batched library calls: the low-band, sibilance and dynamic gains in dB side by
        // side, then as factors; tanh of both channels interleaved; the logarithms stage 2
        // needs, in order.
        float gainDb[3 * kDesignInterval];
        float gain[3 * kDesignInterval];
        double shapeIn[2 * kDesignInterval];
        double shapeOut[2 * kDesignInterval];
        float logIn[2 * kDesignInterval];
        float logOut[2 * kDesignInterval];
        // What stage 2's first pass decided: the sibilance ratio, q and the glue excess where
        // no logarithm is needed, and which samples take theirs from the batch.
        float essRatio[kDesignInterval];
        float essQ[kDesignInterval];
        double glueOver[kDesignInterval];
        bool sibilanceLog[kDesignInterval];
        bool glueLog[kDesignInterval];
    };

    void computeRateCoefficients();
    // gain[k] = 10^(gainDb[k] / divisor) for a chunk, the last result kept in `memo`.
    void gainsOf(const float* gainDb, float divisor, float* gain, uint32_t count, Memo& memo) const;
    void updateListenPoles(float listenHz);

    RateCoefficients rate;
    Memo inputGain;
    Memo outputGain;
    Memo lowGain;
    Memo essGain;
    Memo dynamicGain;
    DesignInputs designed;
    ListenPoles listenPoles;
    ChunkScratch scratch{};
    const MathKernels* math = &mathKernels();
};

} // namespace velmora
