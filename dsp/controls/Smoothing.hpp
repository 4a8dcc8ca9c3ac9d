// Parameter smoothing and the filter-design cadence: each sample moves every smoothed setting a
// 20 ms step toward its target, the bells are redesigned on the first sample of every design
// interval, and each sample's controls are recorded for the stages that follow.
#pragma once

#include "Bells.hpp"
#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Controls.hpp"
#include "Parameters.hpp"

namespace velmora::chain
{

// What the smoothing reads and keeps beyond a block.
struct SmoothingContext
{
    const ParameterSet& targets; // as copied at block start
    ParameterSet& smoothed;
    ControlMemos& memos;
    BellDesign& bells;
    double fs;
};

// One 20 ms step of every smoothed parameter toward its target; true if any value moved.
VELMORA_STAGE bool stepSmoothing(ParameterSet& smoothed, const ParameterSet& targets, double step)
{
    bool changed = false;
    for (uint32_t p = 0; p < kInputParameterCount; ++p)
    {
        const float distance = targets[p] - smoothed[p];
        const float next = static_cast<float>(static_cast<double>(smoothed[p]) +
                                              static_cast<double>(distance) * step);
        changed |= next != smoothed[p];
        smoothed[p] = next;
    }
    return changed;
}

// The filters are redesigned every kDesignInterval samples, on the first sample of a chunk.
VELMORA_STAGE void redesignOnCadence(BlockState& state, SmoothingContext& context)
{
    if (state.designCounter % kDesignInterval == 0)
    {
        designBells(context.bells, context.smoothed, context.fs);
        state.bells = context.bells.coefficients;
    }
}

// A chunk that starts settled keeps every smoothed value for its whole length: its controls are
// recorded once, in every slot, and serve each later settled chunk of the block as they are. A
// gliding chunk smooths, and records the controls, sample by sample.
VELMORA_STAGE void smoothParameters(BlockState& state, const BlockSettings& settings,
                                    ChunkScratch& scratch, SmoothingContext& context,
                                    uint32_t count, bool settled)
{
    if (settled)
    {
        redesignOnCadence(state, context);
        if (!state.settledControls)
        {
            for (uint32_t k = 0; k < kDesignInterval; ++k)
                recordControls(scratch, context.memos, context.smoothed, settings, context.fs, k);
            state.settledControls = true;
            state.stagesInUse = StagesInUse{};
            noteStagesInUse(state.stagesInUse, scratch, 0);
        }
        state.designCounter += count;
        return;
    }
    state.settledControls = false;
    state.stagesInUse = StagesInUse{};
    for (uint32_t k = 0; k < count; ++k)
    {
        if (!state.smoothingSettled)
            state.smoothingSettled =
                !stepSmoothing(context.smoothed, context.targets, settings.steps.smoothing);
        redesignOnCadence(state, context);
        ++state.designCounter;
        recordControls(scratch, context.memos, context.smoothed, settings, context.fs, k);
        noteStagesInUse(state.stagesInUse, scratch, k);
    }
}

} // namespace velmora::chain
