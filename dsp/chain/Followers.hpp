// One-pole followers, the chain's basic step: a state moves a fixed share (1 - pole) of the way to
// its input at every sample. Plain and peak followers, on one value or on the two lanes of a
// pair, and the steps for a time constant or a corner frequency.
#pragma once

#include "ChainState.hpp"
#include "Maths.hpp"
#include "Stage.hpp"

namespace velmora::chain
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Step (1 - pole) of a one-pole follower with a time constant in seconds.
inline double stepForTime(double seconds, double fs)
{
    return 1.0 - maths::exp(-1.0 / (seconds * fs));
}

// Step (1 - pole) of a one-pole follower with a corner frequency in Hz.
inline double stepForFrequency(double freqHz, double fs)
{
    return 1.0 - maths::exp(-kTwoPi * freqHz / fs);
}

// Every rate-dependent step of the chain at `fs`.
RateCoefficients rateCoefficients(double fs);

VELMORA_STAGE void follow(double& state, double input, double step)
{
    state = state + (input - state) * step;
}

VELMORA_STAGE void follow(Pair& state, Pair input, Pair step)
{
    state = state + (input - state) * step;
}

// Two peak followers side by side: attack when the input rises above the state, release
// otherwise. Each lane chooses by a mask, not a branch: on programme material the choice flips
// unpredictably from one sample to the next.
VELMORA_STAGE void peakFollow(Pair& state, Pair input, Pair release, Pair attack)
{
    const PairMask rising = input > state;
    const Pair step = (Pair)((rising & (PairMask)attack) | (~rising & (PairMask)release));
    state = state + (input - state) * step;
}

} // namespace velmora::chain
