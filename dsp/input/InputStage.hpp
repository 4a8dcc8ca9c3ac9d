// The input stage: the host's samples sanitised, their peak taken for the meter, the input gain
// applied in single precision, and the band splits that the detectors and the band reductions
// read.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Followers.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::chain
{

constexpr float kInputLimit = 32.0f;

// Non-finite host samples count as silence; anything beyond +-32 is limited.
VELMORA_STAGE float sanitiseSample(float x)
{
    if (!finite(x))
        return 0.0f;
    return std::min(std::max(x, -kInputLimit), kInputLimit);
}

// The input stage of samples k to k + 3, one channel: the sanitised input, its peak and the
// input-gained sample in single precision. Four frames read at once must all lie in the block.
VELMORA_STAGE void inputQuad(const float* in, float* clean, float* gained, const float* inputGain,
                             uint32_t k, float& peak)
{
    const QuadF x = loadQuad(in);
    // sanitiseSample on each lane: non-finite counts as silence, then the limits.
    QuadF v = finite(x) ? x : splatF(0.0f);
    v = (v < splatF(-kInputLimit)) ? splatF(-kInputLimit) : v;
    v = (splatF(kInputLimit) < v) ? splatF(kInputLimit) : v;
    store(clean + k, v);
    store(gained + k, v * loadQuad(inputGain + k));
    const QuadF m = magnitude(v);
    const float largest = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    peak = std::max(peak, largest);
}

// The input stage of a chunk, both channels, four frames at a time and the rest one by one. The
// peak is the largest magnitude, the same in any order.
VELMORA_STAGE void inputStage(BlockState& state, const BlockSettings& settings,
                              ChunkScratch& scratch, uint32_t offset, uint32_t count)
{
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        inputQuad(settings.inL + offset + k, scratch.cleanL, scratch.gainedL, scratch.inputGain, k,
                  state.inPeak);
        inputQuad(settings.inR + offset + k, scratch.cleanR, scratch.gainedR, scratch.inputGain, k,
                  state.inPeak);
    }
    for (; k < count; ++k)
    {
        const float cleanL = sanitiseSample(settings.inL[offset + k]);
        const float cleanR = sanitiseSample(settings.inR[offset + k]);
        scratch.cleanL[k] = cleanL;
        scratch.cleanR[k] = cleanR;
        state.inPeak = std::max(state.inPeak, std::fabs(cleanL));
        state.inPeak = std::max(state.inPeak, std::fabs(cleanR));
        scratch.gainedL[k] = cleanL * scratch.inputGain[k];
        scratch.gainedR[k] = cleanR * scratch.inputGain[k];
    }
}

// Sample k's band splits, from its input-gained signal, into the scratch. Returns that signal.
VELMORA_STAGE Pair bandSplits(BlockState& state, const BlockSettings& settings,
                              ChunkScratch& scratch, uint32_t k)
{
    const Pair signal{static_cast<double>(scratch.gainedL[k]),
                      static_cast<double>(scratch.gainedR[k])};
    follow(state.lowSplit, signal, splat(settings.steps.lowSplit));
    follow(state.highSplit, signal, splat(settings.steps.highSplit));
    scratch.signal[k] = signal;
    scratch.aboveHighSplit[k] = signal - state.highSplit;
    scratch.belowLowSplit[k] = state.lowSplit;
    return signal;
}

} // namespace velmora::chain
