/*
 * Sets up the K-weighted meter and turns each full sub-block into a mean in a ring of four, from
 * which overlapping gating blocks are formed.
 */
#include "LoudnessMeter.hpp"

#include <cmath>

namespace velmora
{

void designLoudnessFilters(LoudnessMeter& meter, double sampleRate)
{
    meter = LoudnessMeter{};
    meter.sampleRate = sampleRate;
    meter.channels = 2;
    // Rounded half away from zero; never zero, so a sub-block always ends.
    const double length = std::round(0.1 * sampleRate);
    // 44100 Hz gives 4410 frames; a NaN or huge length fails the comparisons and becomes 1 instead
    // of reaching the integer conversion.
    meter.blockLength = length >= 1.0 && length < 1e18 ? uint64_t(length) : 1;
    for (auto& channel : meter.filters)
        designKWeighting(channel[0], channel[1], sampleRate);
}

void finishSubBlock(LoudnessMeter& meter)
{
    meter.subBlockValues[meter.subBlockPosition] = meter.subBlockEnergy / double(meter.blockLength);
    meter.subBlockPosition = (meter.subBlockPosition + 1) % kSubBlocksPerGate;
    meter.subBlockEnergy = 0.0;
    meter.subBlockFrames = 0;
    meter.completedSubBlocks += 1;
    // The first three sub-blocks only fill the ring; from the fourth on, each one closes a gating
    // block.
    if (meter.completedSubBlocks >= kSubBlocksPerGate)
    {
        const double* v = meter.subBlockValues;
        addGatingBlock(meter.gating, 0.25 * (v[0] + v[1] + v[2] + v[3]));
    }
}

} // namespace velmora
