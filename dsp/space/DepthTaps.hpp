// Early reflections: the depth line, which stores the coloured signal of both channels side by
// side, and the weighted sum of its four taps. The line holds the signal without the taps, so the
// network never recirculates.
#pragma once

#include "Block.hpp"
#include "ChainState.hpp"

namespace velmora::chain
{

// Coloured signal, left and right side by side: a tap reads both channels in one load.
using DepthLine = float[kDepthLineLength][2];

// Tap delays in seconds and their weights.
constexpr double kDepthTapSeconds[kDepthTapCount] = {0.013, 0.023, 0.037, 0.053};
constexpr double kDepthTapWeights[kDepthTapCount] = {0.24, 0.18, 0.24, 0.18};

// One frame of the depth line, both channels, widened exactly to double and narrowed back.
VELMORA_STAGE Pair readFrame(const float (&frame)[2])
{
    return Pair{static_cast<double>(frame[0]), static_cast<double>(frame[1])};
}
VELMORA_STAGE void writeFrame(float (&frame)[2], Pair v)
{
    frame[0] = static_cast<float>(v[0]);
    frame[1] = static_cast<float>(v[1]);
}

// The depth taps' weighted sum for the sample written at `pos`. The shortest tap reaches further
// back than a chunk is long (13 ms is 208 samples at 16 kHz), so every tap reads what earlier
// chunks wrote, and the sum needs nothing the chunk computes: the tone path runs it beside the
// bells, whose long chains of dependent operations leave the processor waiting.
VELMORA_STAGE Pair depthTapSum(const DepthLine& line, const BlockSettings& settings, uint32_t pos)
{
    static_assert(kDesignInterval < 0.013 * 16000.0, "a tap never reads the chunk being written");
    const uint32_t* const taps = settings.depthTaps;
    const Pair t0 = readFrame(line[(pos - taps[0]) & kDepthLineMask]);
    const Pair t1 = readFrame(line[(pos - taps[1]) & kDepthLineMask]);
    const Pair t2 = readFrame(line[(pos - taps[2]) & kDepthLineMask]);
    const Pair t3 = readFrame(line[(pos - taps[3]) & kDepthLineMask]);
    return ((splat(kDepthTapWeights[0]) * t0 + splat(kDepthTapWeights[1]) * t1) +
            splat(kDepthTapWeights[2]) * t2) +
           splat(kDepthTapWeights[3]) * t3;
}

} // namespace velmora::chain
