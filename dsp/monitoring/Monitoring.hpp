// Monitoring, the chain's last stage: the level match, the crossfades, the listen region and the
// mix, then the output stage.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Crossfades.hpp"
#include "LevelMatch.hpp"
#include "Listen.hpp"
#include "OutputStage.hpp"

namespace velmora::chain
{

// Each sample steps the followers in order (match gain, crossfades, listen region); a mono frame
// is written on the way, and stereo frames, which no longer depend on one another once the
// followers are done, after them.
VELMORA_STAGE void levelMatchAndMonitoring(BlockState& state, const BlockSettings& settings,
                                           ChunkScratch& scratch, uint32_t offset, uint32_t count,
                                           bool settled)
{
    const bool atRest = crossfadesAtRest(state, settings, scratch, settled);
    matchTargets(state, settings, scratch, count, matchWarm(state, settings));
    for (uint32_t k = 0; k < count; ++k)
    {
        followMatchGain(state, settings, scratch, k);
        if (!atRest)
            stepCrossfades(state, settings, scratch, k);
        const double wetGain = scratch.outputGain[k] * state.matchGain;
        if (settings.mono)
        {
            outputMono(state, settings, scratch, offset + k, k, wetGain,
                       static_cast<double>(state.listenAmount), mixAmountOf(state));
        }
        else
        {
            scratch.wetGain[k] = wetGain;
            // Crossfades at rest leave the first sample's shares standing for the chunk.
            if (!atRest || k == 0)
            {
                scratch.listenShare[k] = static_cast<double>(state.listenAmount);
                scratch.mixAmount[k] = mixAmountOf(state);
            }
            followListen(state, scratch, k);
        }
    }
    if (!settings.mono)
        outputStereoChunk(state, settings, scratch, offset, count, !atRest);
}

} // namespace velmora::chain
