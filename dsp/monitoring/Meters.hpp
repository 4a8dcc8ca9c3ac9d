// The block's meters: the input and output sample peaks and the largest reductions, kept linear
// while the block runs and published in dB at its end.
#pragma once

#include "Block.hpp"
#include "Constants.hpp"
#include "ProcessingChain.hpp"

#include <algorithm>

namespace velmora::chain
{

// The block's peaks into the meters, in dB.
VELMORA_STAGE void publishMeters(BlockMeters& meters, const BlockState& state)
{
    meters.inPeakDb = std::max(meters.inPeakDb, dbOf(state.inPeak));
    meters.outPeakDb = std::max(meters.outPeakDb, dbOf(state.outPeak));
    meters.reductionDb = std::max(meters.reductionDb, static_cast<float>(state.reductionPeak));
    meters.essReductionDb =
        std::max(meters.essReductionDb, static_cast<float>(state.essReductionPeak));
}

} // namespace velmora::chain
