// The tone path, both channels at once: the band reductions (the sibilance band above the high
// split, the low band below the low split), the two bells, the dynamic gain of glue and punch,
// then colour.
#pragma once

#include "Bells.hpp"
#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Colour.hpp"
#include "DepthTaps.hpp"

namespace velmora::chain
{

// The reductions come first, for the whole chunk; the bells then run with the presence lanes a
// sample behind: one step feeds the resonance lanes sample k and the presence lanes the resonance
// output of sample k - 1. The depth taps' sums for the chunk are read in between.
VELMORA_STAGE void bandsAndBells(BlockState& state, const BlockSettings& settings,
                                 ChunkScratch& scratch, const DepthLine& line, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        scratch.signal[k] =
            scratch.signal[k] + (scratch.aboveHighSplit[k] * splat(scratch.essCutFactor[k]) +
                                 scratch.belowLowSplit[k] * splat(scratch.lowCutFactor[k]));

    const bool withDepth = state.stagesInUse.depth;
    auto both = [](Pair low, Pair high) { return Quad{low[0], low[1], high[0], high[1]}; };
    auto presenceOf = [](Quad y) { return Pair{y[2], y[3]}; };
    auto resonanceOf = [](Quad y) { return Pair{y[0], y[1]}; };

    Pair resonated =
        resonanceOf(stepBells(state, both(scratch.signal[0], scratch.signal[0]), kResonanceLanes));
    for (uint32_t k = 1; k < count; ++k)
    {
        if (withDepth)
            scratch.tapSum[k - 1] = depthTapSum(line, settings, state.depthWritePos + k - 1);
        const Quad y = stepBells(state, both(scratch.signal[k], resonated));
        scratch.signal[k - 1] = presenceOf(y) * splat(scratch.dynamicGain[k - 1]);
        resonated = resonanceOf(y);
    }
    if (withDepth)
        scratch.tapSum[count - 1] = depthTapSum(line, settings, state.depthWritePos + count - 1);
    const Quad last = stepBells(state, both(resonated, resonated), kPresenceLanes);
    scratch.signal[count - 1] = presenceOf(last) * splat(scratch.dynamicGain[count - 1]);
}

VELMORA_STAGE void tonePath(BlockState& state, const BlockSettings& settings, ChunkScratch& scratch,
                            const DepthLine& line, const maths::Batches& batches, uint32_t count)
{
    bandsAndBells(state, settings, scratch, line, count);
    colour(state, scratch, batches, count);
}

} // namespace velmora::chain
