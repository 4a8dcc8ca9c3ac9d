// Depth and width: the depth taps added to the coloured signal (read before the chunk's write),
// the stereo width applied to mid and side, and the level match's power followers, on the clean
// input before the input gain and on the processed path before the output and match gains.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "DepthTaps.hpp"
#include "Followers.hpp"

namespace velmora::chain
{

// A chunk without depth would add the taps times a signed zero, which can change no more than the
// sign of a zero sample; the match powers square it and the mix (clean + (y - clean) * amount)
// gives the same output for either sign, so such a chunk does not read the taps at all.
VELMORA_STAGE void depthAndWidth(BlockState& state, const BlockSettings& settings,
                                 ChunkScratch& scratch, DepthLine& line, uint32_t count)
{
    const bool withDepth = state.stagesInUse.depth;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t pos = state.depthWritePos;
        const Pair coloured = scratch.signal[k];
        const Pair processed =
            withDepth ? coloured + scratch.tapSum[k] * splat(scratch.depthAmount[k]) : coloured;
        writeFrame(line[pos], coloured);
        state.depthWritePos = (pos + 1) & kDepthLineMask;

        const double mid = (processed[0] + processed[1]) * 0.5;
        const double side =
            static_cast<double>(scratch.width[k]) * ((processed[0] - processed[1]) * 0.5) * 0.01;
        const double left = mid + side;
        const double right = mid - side;
        scratch.signal[k] = Pair{left, right};

        const double cleanL = static_cast<double>(scratch.cleanL[k]);
        const double cleanR = static_cast<double>(scratch.cleanR[k]);
        follow(state.matchPowers,
               Pair{0.5 * (cleanL * cleanL + cleanR * cleanR), 0.5 * (left * left + right * right)},
               splat(settings.steps.match));
        scratch.inputPower[k] = state.matchPowers[0];
        scratch.processedPower[k] = state.matchPowers[1];
    }
}

} // namespace velmora::chain
