// The chain's persistent state, in one list: every value that carries from one block to the
// next, each with what a reset does to it, and the capacities they are sized by.
//
// `ChainState` holds the signal's state: the band splits, the bells' integrators, the followers
// and the crossfades. A reset sets it to the values written here, and a block works on a copy of
// it (BlockState) that it stores back at its end, so a new follower is one line here beside the
// stage that steps it. The structures after it hold what derives from the rate or the settings
// alone and is kept because it costs to recompute. Audio thread only.
#pragma once

#include "Lanes.hpp"

#include <cstdint>
#include <limits>

namespace velmora
{

// The depth line covers the longest tap (53 ms) up to 192 kHz; a power of two so that the read
// and write positions wrap with a mask.
constexpr uint32_t kDepthLineLength = 32768;
constexpr uint32_t kDepthLineMask = kDepthLineLength - 1;
constexpr uint32_t kDepthTapCount = 4;
// Filters follow the 20 ms parameter smoothing closely enough when redesigned this often. It is
// also the longest chunk a block runs in, and so the length of every array the stages hand over.
constexpr uint32_t kDesignInterval = 32;

namespace chain
{

// The four bell sections as the lanes of one vector, in this order.
enum BellLane : uint32_t
{
    kResonanceLeft,
    kResonanceRight,
    kPresenceLeft,
    kPresenceRight,
};

// Reset: every value as written. Followers that share an input or a kind go in pairs, as the
// lanes of one vector: fewer values to keep in registers while a block runs, the same operations
// on each.
struct ChainState
{
    lanes::Pair lowSplit{};  // one-pole low-pass at 130 Hz, left and right
    lanes::Pair highSplit{}; // one-pole low-pass near 5.2 kHz
    // The bells' integrator states, lane by BellLane; zero states pass the signal through.
    lanes::Quad bellIc1eq{};
    lanes::Quad bellIc2eq{};
    lanes::Pair fullAndLowPower{};     // full-band and low-band power followers
    lanes::Pair sibilanceAndGlueEnv{}; // sibilance and glue peak followers
    lanes::Pair levelAndFastEnv{};     // level and fast transient followers
    double slowEnv = 0.0;              // slow transient follower
    lanes::Pair essAndLowCutDb{};      // smoothed sibilance and low-band reductions, dB
    double glueCutDb = 0.0;            // smoothed glue reduction, dB
    lanes::Pair matchPowers{};         // power of the clean input and of the processed path
    double matchGain = 1.0;            // level match, factor
    uint64_t matchSamples = 0;         // samples the match powers have taken since the reset
    lanes::Pair listenLow{};           // one-pole low-pass at 0.7 f of the clean input
    lanes::Pair listenHigh{};          // one-pole low-pass at 1.4 f
    float wetAmount = 0.0f;            // processed proportion, 0..1
    float beforeAmount = 0.0f;         // A/B amount toward the clean input, 0..1
    float listenAmount = 0.0f;         // listen crossfade, 0..1
    uint32_t depthWritePos = 0;        // the depth line's next frame
    uint32_t designCounter = 0;        // running sample count; wraps at 2^32

    // The followers kept in pairs, by name.
    double fullPowerEnv() const { return fullAndLowPower[0]; }
    double lowPowerEnv() const { return fullAndLowPower[1]; }
    double sibilanceEnv() const { return sibilanceAndGlueEnv[0]; }
    double glueEnv() const { return sibilanceAndGlueEnv[1]; }
    double levelEnv() const { return levelAndFastEnv[0]; }
    double fastEnv() const { return levelAndFastEnv[1]; }
    double essCutDb() const { return essAndLowCutDb[0]; }
    double lowCutDb() const { return essAndLowCutDb[1]; }
    double inputPowerEnv() const { return matchPowers[0]; }
    double outputPowerEnv() const { return matchPowers[1]; }
};

// Follower coefficients (1 - pole) that depend on the rate alone. Reset: computed for the new
// rate (rateCoefficients), from the same expressions the per-sample step would use.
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

// A power of ten computed from one single-precision figure, kept until the figure changes: the
// function is pure, so reusing its last result is exact. Reset: kept.
struct GainMemo
{
    float key = std::numeric_limits<float>::quiet_NaN(); // matches no input
    float value = 1.0f;

    // Whether every figure of a chunk is the key, so that the value serves them all.
    bool serves(const float* gainDb, uint32_t count) const;
};

// The listen region's follower steps for the last listen frequency and rate. Reset: kept, since
// the rate is part of the key.
struct ListenPoles
{
    float listenHz = std::numeric_limits<float>::quiet_NaN();   // matches no input
    double sampleRate = std::numeric_limits<double>::quiet_NaN(); // Hz the steps are for
    double lowStep = 0.0;                                     // 1 - pole at 0.7 f
    double highStep = 0.0;                                    // 1 - pole at 1.4 f
};

// The controls' memos: input and output gains, and the listen poles.
struct ControlMemos
{
    GainMemo inputGain;
    GainMemo outputGain;
    ListenPoles listen;
};

// The smoothed settings the bells were last designed from.
struct DesignInputs
{
    float role = 0.0f;
    float intensity = 0.0f;
    float resonance = 0.0f;
    float resHz = 0.0f;
    float presence = 0.0f;
    bool valid = false;
};

// The bells' coefficients, lane by BellLane. The default passes the signal through.
struct BellCoefficients
{
    lanes::Quad a1 = lanes::splatQuad(1.0); // 1 / (1 + g (g + k)), k = 1 / (Q A)
    lanes::Quad a2{};                       // g a1
    lanes::Quad a3{};                       // g a2
    lanes::Quad m1{};                       // band-pass mix, k (A^2 - 1)
};

// The bells' coefficients and what they were designed from. Reset: designed again for the new
// rate (designBells).
struct BellDesign
{
    BellCoefficients coefficients;
    DesignInputs designed;
};

// The reductions' gain memos, and the factors their batches give at rest. Reset: the memos kept,
// the factors computed again.
struct ReductionGains
{
    GainMemo lowCut;
    GainMemo essCut;
    GainMemo dynamic;
    double restCutFactor = 0.0;   // a band reduction of +0 dB, as (gain - 1)
    double restDynamicGain = 1.0; // a dynamic gain of 0 dB
};

} // namespace chain
} // namespace velmora
