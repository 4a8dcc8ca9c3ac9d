// Colour: the harmonic saturation, a share of tanh(1.5 x) / 1.5 crossfaded with the linear
// signal, both channels of a chunk in one batch.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Maths.hpp"

#include <algorithm>

namespace velmora::chain
{

// The loops below take two samples (four values) at a time and round a chunk up to whole pairs of
// samples; the sample past an odd chunk reads and writes scratch the chunk does not use, and
// stays inside the arrays only while this holds.
static_assert(kDesignInterval % 2 == 0, "a chunk rounded up to two samples stays in the scratch");

// tanh of both channels in one batch, then two samples at a time. A sample without colour keeps
// the linear part, the signal times exactly 1; a chunk without colour keeps the signal as it is.
VELMORA_STAGE void colour(const BlockState& state, ChunkScratch& scratch,
                          const maths::Batches& batches, uint32_t count)
{
    if (!state.stagesInUse.colour)
        return;
    // Left and right of two samples: the signal's and the batch's layout alike.
    const uint32_t values = 2 * count;
    QuadMask sounding{};
    for (uint32_t i = 0; i < values; i += 4)
    {
        const Quad signal = loadQuad(&scratch.signal[0][0] + i);
        store(scratch.tanhIn + i, 1.5 * signal);
        sounding |= signal != 0.0;
    }
    const bool silent = !anyLane(sounding);
    // A silent chunk, the rule once a tail has decayed, needs no tanh: tanh(+-0) is +-0.
    if (silent)
        std::copy(scratch.tanhIn, scratch.tanhIn + values, scratch.tanhOut);
    else
        batches.tanh(scratch.tanhIn, scratch.tanhOut, values);
    for (uint32_t i = 0; i < values; i += 4)
    {
        const double first = scratch.colourAmount[i / 2];
        const double second = scratch.colourAmount[i / 2 + 1];
        const Quad amount{first, first, second, second};
        const Quad signal = loadQuad(&scratch.signal[0][0] + i);
        const Quad linear = signal * (1.0 - amount);
        const Quad shaped = loadQuad(scratch.tanhOut + i) * amount / 1.5 + linear;
        store(&scratch.signal[0][0] + i, amount != 0.0 ? shaped : linear);
    }
}

} // namespace velmora::chain
