// The listen region: a band of the clean input around the listen frequency, between one-pole
// low-passes at 0.7 f and 1.4 f, that the listen crossfade puts in place of the processed signal
// so that a region can be auditioned on its own.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Followers.hpp"

namespace velmora::chain
{

// Sample k's listen followers, both channels, on the clean input; the band into the scratch.
VELMORA_STAGE void followListen(BlockState& state, ChunkScratch& scratch, uint32_t k)
{
    const Pair clean{static_cast<double>(scratch.cleanL[k]),
                     static_cast<double>(scratch.cleanR[k])};
    follow(state.listenHigh, clean, splat(scratch.listenHighStep[k]));
    follow(state.listenLow, clean, splat(scratch.listenLowStep[k]));
    scratch.listenBand[k] = state.listenHigh - state.listenLow;
}

// The same for the left channel alone, which is all a mono block feeds; returns the band.
VELMORA_STAGE double followListenLeft(BlockState& state, const ChunkScratch& scratch, uint32_t k,
                                      double clean)
{
    state.listenHigh[0] =
        state.listenHigh[0] + (clean - state.listenHigh[0]) * scratch.listenHighStep[k];
    state.listenLow[0] =
        state.listenLow[0] + (clean - state.listenLow[0]) * scratch.listenLowStep[k];
    return state.listenHigh[0] - state.listenLow[0];
}

} // namespace velmora::chain
