// The detectors, linked across both channels: full-band and low-band power, the sibilance and
// glue peaks, the level and the fast and slow transient envelopes. They follow the input-gained
// signal sample by sample, right behind the band splits they read.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Followers.hpp"
#include "InputStage.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::chain
{

// Sample k's detectors, from its signal and the part of it above the high split.
VELMORA_STAGE void followDetectors(BlockState& state, const BlockSettings& settings,
                                   ChunkScratch& scratch, uint32_t k, Pair signal, Pair aboveHigh)
{
    const RateCoefficients& steps = settings.steps;
    const double highPeak = std::max(std::fabs(aboveHigh[0]), std::fabs(aboveHigh[1]));
    const double fullPeak = std::max(std::fabs(signal[0]), std::fabs(signal[1]));
    const Pair signalSquared = signal * signal;
    const Pair lowSquared = state.lowSplit * state.lowSplit;
    follow(state.fullAndLowPower,
           Pair{0.5 * (signalSquared[0] + signalSquared[1]), 0.5 * (lowSquared[0] + lowSquared[1])},
           splat(steps.power));
    peakFollow(state.sibilanceAndGlueEnv, Pair{highPeak, fullPeak},
               Pair{steps.sibilance[0], steps.glueEnv[0]},
               Pair{steps.sibilance[1], steps.glueEnv[1]});
    follow(state.levelAndFastEnv, splat(fullPeak), Pair{steps.level, steps.fast});
    follow(state.slowEnv, fullPeak, steps.slow);

    scratch.fullPower[k] = state.fullAndLowPower[0];
    scratch.lowPower[k] = state.fullAndLowPower[1];
    scratch.sibilanceEnv[k] = state.sibilanceAndGlueEnv[0];
    scratch.glueEnv[k] = state.sibilanceAndGlueEnv[1];
    scratch.levelEnv[k] = state.levelAndFastEnv[0];
    scratch.fastEnv[k] = state.levelAndFastEnv[1];
    scratch.slowEnv[k] = state.slowEnv;
}

// The input stage of a chunk, then each sample's band splits and detectors.
VELMORA_STAGE void inputAndDetectors(BlockState& state, const BlockSettings& settings,
                                     ChunkScratch& scratch, uint32_t offset, uint32_t count)
{
    inputStage(state, settings, scratch, offset, count);
    for (uint32_t k = 0; k < count; ++k)
    {
        const Pair signal = bandSplits(state, settings, scratch, k);
        followDetectors(state, settings, scratch, k, signal, scratch.aboveHighSplit[k]);
    }
}

} // namespace velmora::chain
