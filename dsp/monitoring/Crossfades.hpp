// The crossfades of the monitoring: processed against bypassed (wet, 5 ms, toward the mix), A/B
// toward the clean input (20 ms), and the listen region (20 ms). One step each per sample.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"

namespace velmora::chain
{

VELMORA_STAGE float stepWet(const BlockSettings& settings, float current, float mix)
{
    const double wetTarget = settings.processedOn ? static_cast<double>(mix) * 0.01 : 0.0;
    return static_cast<float>((wetTarget - static_cast<double>(current)) * settings.steps.wet) +
           current;
}

VELMORA_STAGE float stepBefore(const BlockSettings& settings, float current)
{
    float next = static_cast<float>(static_cast<double>(settings.beforeTarget - current) *
                                    settings.steps.smoothing) +
                 current;
    // Snap so that A/B ends on exactly the clean input, and exactly off again.
    if (settings.beforeOn && next > 0.9999)
        next = 1.0f;
    if (settings.beforeOff && next < 1e-5)
        next = 0.0f;
    return next;
}

VELMORA_STAGE float stepListen(const BlockSettings& settings, float current)
{
    return static_cast<float>(static_cast<double>(settings.listenTarget - current) *
                              settings.steps.smoothing) +
           current;
}

// In a settled chunk the crossfades hold still once a step leaves them exactly where they were:
// the next step has the same inputs and gives the same result.
VELMORA_STAGE bool crossfadesAtRest(const BlockState& state, const BlockSettings& settings,
                                    const ChunkScratch& scratch, bool settled)
{
    return settled &&
           sameBits(stepWet(settings, state.wetAmount, scratch.mix[0]), state.wetAmount) &&
           sameBits(stepBefore(settings, state.beforeAmount), state.beforeAmount) &&
           sameBits(stepListen(settings, state.listenAmount), state.listenAmount);
}

VELMORA_STAGE void stepCrossfades(BlockState& state, const BlockSettings& settings,
                                  const ChunkScratch& scratch, uint32_t k)
{
    state.wetAmount = stepWet(settings, state.wetAmount, scratch.mix[k]);
    state.beforeAmount = stepBefore(settings, state.beforeAmount);
    state.listenAmount = stepListen(settings, state.listenAmount);
}

// How much of the processed path the output carries: the wet amount, less the A/B amount.
VELMORA_STAGE double mixAmountOf(const BlockState& state)
{
    return static_cast<double>((1.0f - state.beforeAmount) * state.wetAmount);
}

} // namespace velmora::chain
