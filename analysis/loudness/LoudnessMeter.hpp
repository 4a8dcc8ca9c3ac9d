// ITU-R BS.1770 loudness of one analysis: the K-weighted energy of each frame summed into 100 ms
// sub-blocks, four of which make a 400 ms gating block stepping by 100 ms, and the gating
// histogram those blocks go into. The frame loop of the accumulator drives it.
#pragma once

#include "Constants.hpp"
#include "Gating.hpp"
#include "KWeighting.hpp"

#include <cstdint>

namespace velmora
{

constexpr uint32_t kSubBlocksPerGate = 4; // 4 x 100 ms = one 400 ms gating block

struct LoudnessMeter
{
    BiquadSection filters[2][2] = {}; // [channel][stage]: stage 0 high shelf, stage 1 high-pass
    double sampleRate = kFallbackSampleRate;       // Hz the filters were designed for
    double subBlockValues[kSubBlocksPerGate] = {}; // mean-square energy of the last sub-blocks
    double subBlockEnergy = 0.0;                   // K-weighted energy of the current sub-block
    uint64_t subBlockFrames = 0;
    uint64_t blockLength = 4800; // frames per 100 ms sub-block
    uint64_t completedSubBlocks = 0;
    uint32_t subBlockPosition = 0; // next slot of subBlockValues
    GatingHistogram gating;
    int32_t channels = 2; // channels weighted: 1 (mono) or 2
};

// Resets the meter and designs its K-weighting filters for a sample rate.
void designLoudnessFilters(LoudnessMeter& meter, double sampleRate);

// The end of a sub-block, and of a gating block when four have been seen.
void finishSubBlock(LoudnessMeter& meter);

// One frame: mode 1 weights only the left channel, 2 both.
inline void loudnessStep(LoudnessMeter& meter, int mode, double left, double right)
{
    meter.channels = mode == 1 ? 1 : 2;
    double frameEnergy = 0.0;
    const double input[2] = {left, right};
    for (int32_t k = 0; k < meter.channels; ++k)
    {
        const double y1 = filterSample(meter.filters[k][0], input[k]);
        const double y2 = filterSample(meter.filters[k][1], y1);
        frameEnergy += y2 * y2;
    }
    meter.subBlockEnergy += frameEnergy;
    meter.subBlockFrames += 1;
    if (meter.subBlockFrames >= meter.blockLength)
        finishSubBlock(meter);
}

} // namespace velmora
