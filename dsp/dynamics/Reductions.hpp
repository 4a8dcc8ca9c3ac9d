// The dynamics' gains: the low-band, sibilance and glue reductions smoothed toward their targets,
// the reduction meters, and the three gains of the tone path (low band, sibilance band, and the
// dynamic gain of glue and punch) from their dB figures in one batch.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Followers.hpp"
#include "Maths.hpp"
#include "ReductionTargets.hpp"

#include <algorithm>
#include <iterator>

namespace velmora::chain
{

// gain[k] = 10^(gainDb[k] / divisor) for a chunk, the last result kept in `memo`.
void gainsOf(const maths::Batches& batches, const float* gainDb, float divisor, float* gain,
             uint32_t count, GainMemo& memo);
// The same for the low-band and sibilance reductions, side by side in `gainDb` and `gain`.
void bandGainsOf(const maths::Batches& batches, ReductionGains& gains, const float* gainDb,
                 float* gain, uint32_t count);

// The smoothed reductions and the reduction meters, then their gains in one batch, single
// precision from the dB figures.
VELMORA_STAGE void smoothedReductions(BlockState& state, const BlockSettings& settings,
                                      ChunkScratch& scratch, ReductionGains& gains,
                                      const maths::Batches& batches, uint32_t count)
{
    const RateCoefficients& steps = settings.steps;
    const Pair cutRelease{steps.essCut[0], steps.lowCut[0]};
    const Pair cutAttack{steps.essCut[1], steps.lowCut[1]};
    float* const lowDb = scratch.gainDbBatch;
    float* const essDb = scratch.gainDbBatch + count;
    float* const dynamicDb = scratch.gainDbBatch + 2 * count;

    // At rest, the rule with the dynamic controls at 0: every reduction and its target is +0,
    // so each follower steps from +0 toward +0 and stays there to the bit, the meters keep
    // what they hold (never below +0), and every dB figure is +0.
    bool atRest = isPositiveZero(state.essAndLowCutDb[0]) &&
                  isPositiveZero(state.essAndLowCutDb[1]) && isPositiveZero(state.glueCutDb);
    for (uint32_t k = 0; k < count && atRest; ++k)
        atRest = isPositiveZero(scratch.essCutTarget[k]) & isPositiveZero(scratch.lowCutTarget[k]) &
                 isPositiveZero(scratch.glueCutTarget[k]) & isPositiveZero(scratch.transientDb[k]);
    if (atRest)
        std::fill(scratch.gainDbBatch, scratch.gainDbBatch + 3 * count, 0.0f);
    for (uint32_t k = 0; k < count && !atRest; ++k)
    {
        peakFollow(state.essAndLowCutDb, Pair{scratch.essCutTarget[k], scratch.lowCutTarget[k]},
                   cutRelease, cutAttack);
        follow(state.glueCutDb, scratch.glueCutTarget[k], steps.glueCut);
        const double essCut = state.essAndLowCutDb[0];
        const double lowCut = state.essAndLowCutDb[1];

        // Reduction meters: narrowing is monotonic, so the block's largest double narrows
        // to the largest single.
        state.reductionPeak = std::max(state.reductionPeak, state.glueCutDb + lowCut);
        state.essReductionPeak = std::max(state.essReductionPeak, essCut);

        lowDb[k] = static_cast<float>(lowCut);
        essDb[k] = static_cast<float>(essCut);
        dynamicDb[k] = static_cast<float>(scratch.transientDb[k] - state.glueCutDb);
    }
    bandGainsOf(batches, gains, lowDb, scratch.gainBatch, count);
    gainsOf(batches, dynamicDb, 20.0f, scratch.gainBatch + 2 * count, count, gains.dynamic);
    for (uint32_t k = 0; k < count; ++k)
    {
        scratch.lowCutFactor[k] = static_cast<double>(scratch.gainBatch[k] - 1.0f);
        scratch.essCutFactor[k] = static_cast<double>(scratch.gainBatch[count + k] - 1.0f);
        scratch.dynamicGain[k] = static_cast<double>(scratch.gainBatch[2 * count + k]);
    }
}

// With `low`, `ess`, `glue` and `punch` at 0 every reduction target is +0 and the transient gain
// is 0, whatever the envelopes: reductions already at +0 step to +0 again, the meters keep what
// they hold, and every gain is that of 0 dB. The factors of such a chunk are those constants,
// already in place when the chunk before was idle too.
VELMORA_STAGE bool dynamicsIdle(BlockState& state, ChunkScratch& scratch,
                                const ReductionGains& gains)
{
    const bool idle = !state.stagesInUse.dynamics && isPositiveZero(state.essAndLowCutDb[0]) &&
                      isPositiveZero(state.essAndLowCutDb[1]) && isPositiveZero(state.glueCutDb);
    if (!idle)
    {
        state.idleFactors = false;
        return false;
    }
    if (!state.idleFactors)
    {
        std::fill(std::begin(scratch.lowCutFactor), std::end(scratch.lowCutFactor),
                  gains.restCutFactor);
        std::fill(std::begin(scratch.essCutFactor), std::end(scratch.essCutFactor),
                  gains.restCutFactor);
        std::fill(std::begin(scratch.dynamicGain), std::end(scratch.dynamicGain),
                  gains.restDynamicGain);
        state.idleFactors = true;
    }
    return true;
}

// The reduction targets, then the smoothed reductions and their gains.
VELMORA_STAGE void dynamicGains(BlockState& state, const BlockSettings& settings,
                                ChunkScratch& scratch, ReductionGains& gains,
                                const maths::Batches& batches, uint32_t count)
{
    if (dynamicsIdle(state, scratch, gains))
        return;
    const uint32_t logCount = planReductionTargets(scratch, count);
    if (logCount != 0)
        batches.log10f(scratch.log10In, scratch.log10Out, logCount);
    finishReductionTargets(scratch, count);
    smoothedReductions(state, settings, scratch, gains, batches, count);
}

} // namespace velmora::chain
