// What stays fixed for a block and the running state while it runs.
#pragma once

#include "ChainState.hpp"
#include "EngineCodes.hpp"
#include "Parameters.hpp"
#include "Roles.hpp"
#include "Stage.hpp"

#include <array>
#include <cstdint>

namespace velmora::chain
{

// Fixed for a block: the channels, the switches read from the targets (they change only between
// blocks), the depth taps and the follower steps. The steps are a copy, so that no store to the
// scratch can be taken to change them.
struct BlockSettings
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
};

VELMORA_STAGE BlockSettings settingsForBlock(const float* const* inputs, float* const* outputs,
                                             InputMode inputMode, const ParameterSet& targets,
                                             const std::array<uint32_t, kDepthTapCount>& depthTaps,
                                             const RateCoefficients& steps)
{
    BlockSettings settings{};
    settings.mono = inputMode < kInputStereo;
    settings.inL = inputs[0];
    settings.inR = settings.mono ? inputs[0] : inputs[1];
    settings.outL = outputs[0];
    settings.outR = settings.mono ? nullptr : outputs[1];
    settings.matchOn = targets[kParamMatch] > 0.5f;
    settings.processedOn = targets[kParamBypass] < 0.5f;
    settings.beforeOn = targets[kParamBefore] > 0.5f;
    settings.beforeOff = targets[kParamBefore] < 0.5f;
    settings.beforeTarget = settings.beforeOn ? 1.0f : 0.0f;
    settings.listenTarget = targets[kParamListen] > 0.5f ? 1.0f : 0.0f;
    settings.depthRoleFactor = isBackingRole(targets[kParamRole]) ? 1.4 : 1.0;
    for (uint32_t t = 0; t < kDepthTapCount; ++t)
        settings.depthTaps[t] = depthTaps[t];
    settings.steps = steps;
    return settings;
}

// Whether a chunk's controls put the dynamics, colour and depth to work at any sample.
struct StagesInUse
{
    bool dynamics = false; // `low`, `ess`, `glue` or `punch` other than 0
    bool colour = false;
    bool depth = false;
};

// The chain's state while a block runs: a copy of the persistent state made at the block's start
// and stored back at its end, and what lives for the block alone.
struct BlockState : ChainState
{
    explicit BlockState(const ChainState& carried) : ChainState(carried) {}

    // The bells' coefficients for the current chunk.
    BellCoefficients bells;
    // Once a pass of the smoothing leaves every value as it was, every later pass in this block
    // would too.
    bool smoothingSettled = false;
    // The per-sample controls hold the settled values in every slot of the chunk.
    bool settledControls = false;
    // Which of the stages that may rest the chunk's controls put to work.
    StagesInUse stagesInUse;
    // The tone path's gain factors hold the constants of idle dynamics in every slot.
    bool idleFactors = false;

    // Peaks stay linear within the block: dB is monotonic, so one conversion at the end gives
    // the same meter as converting every sample.
    float inPeak = 0.0f;
    float outPeak = 0.0f;
    double reductionPeak = 0.0;
    double essReductionPeak = 0.0;
};

} // namespace velmora::chain
