// The automatic level match: a gain that follows the square root of the ratio of the clean
// input's power to the processed path's, so that the processed signal is heard at the input's
// level. Its power followers run with depth and width; this is the target and the gain's step.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"

namespace velmora::chain
{

static_assert(kDesignInterval % 4 == 0, "a chunk rounded up to four lanes stays in the scratch");

// Whether the powers have run for half a second at the chunk's first sample. The count only grows
// (it would take millions of years to wrap), so every later sample of the chunk is warm too.
VELMORA_STAGE bool matchWarm(const BlockState& state, const BlockSettings& settings)
{
    return static_cast<double>(state.matchSamples + 1) > settings.steps.halfSecond;
}

// The target for each sample of a chunk: the square root of the ratio of the two powers, limited
// to 0.5..2, once they have run for half a second (`warm` says that they had at the chunk's start)
// and while both are above 1e-8; 1 otherwise. The samples do not depend on one another here, so
// the division and the square root, the dearest operations of a sample, run for four samples at
// a time. A count that is not a multiple of four computes lanes past the chunk, from stale
// scratch, and never uses them.
VELMORA_STAGE void matchTargets(const BlockState& state, const BlockSettings& settings,
                                ChunkScratch& scratch, uint32_t count, bool warm)
{
    const double halfSecond = settings.steps.halfSecond;
    for (uint32_t k = 0; k < count; k += 4)
    {
        const Quad input = loadQuad(scratch.inputPower + k);
        const Quad processed = loadQuad(scratch.processedPower + k);
        const Quad target = atLeast(atMost(squareRoot(input / processed), 2.0), 0.5);
        QuadMask on = (input > 1e-8) & (processed > 1e-8);
        if (!settings.matchOn)
            on = QuadMask{};
        if (!warm)
            for (uint32_t lane = 0; lane < 4; ++lane)
                on[lane] &=
                    static_cast<double>(state.matchSamples + k + lane + 1) > halfSecond ? -1 : 0;
        store(scratch.matchTarget + k, on ? target : splatQuad(1.0));
    }
}

// One step of the match gain toward sample k's target.
VELMORA_STAGE void followMatchGain(BlockState& state, const BlockSettings& settings,
                                   const ChunkScratch& scratch, uint32_t k)
{
    ++state.matchSamples;
    const double target = scratch.matchTarget[k];
    state.matchGain = state.matchGain + (target - state.matchGain) * settings.steps.smoothing;
}

} // namespace velmora::chain
