#include "SlidingLoudness.hpp"

#include <algorithm>

namespace velmora
{

namespace
{

// Frames in the window of the last `slices` slices once slice `last` has ended; before that many
// slices exist, the window reaches back into silence and keeps its nominal length.
uint64_t windowFrames(uint64_t rate, uint64_t last, uint32_t slices)
{
    if (last + 1 < slices)
        return std::max<uint64_t>(1, rate * slices / kSlicesPerSecond);
    const uint64_t start = last + 1 == slices ? 0 : sliceEnd(rate, last - slices);
    return std::max<uint64_t>(1, sliceEnd(rate, last) - start);
}

// The energy of the last `slices` slices, oldest first so that the sum is the same whatever the
// ring's position.
double windowEnergy(const SlidingLoudness& meter, uint32_t slices)
{
    double sum = 0.0;
    uint32_t slot = (meter.position + kShortTermSlices - slices) % kShortTermSlices;
    for (uint32_t k = 0; k < slices; ++k)
    {
        sum += meter.sliceEnergy[slot];
        slot = slot + 1 == kShortTermSlices ? 0 : slot + 1;
    }
    return sum;
}

} // namespace

uint64_t sliceEnd(uint64_t rate, uint64_t index)
{
    return (index + 1) * rate / kSlicesPerSecond;
}

void resetSlidingLoudness(SlidingLoudness& meter, uint64_t rate)
{
    meter = SlidingLoudness{};
    meter.rate = std::max<uint64_t>(rate, 1);
    meter.sliceEndFrame = sliceEnd(meter.rate, 0);
}

bool finishSlice(SlidingLoudness& meter, double energy, double& shortTerm)
{
    meter.sliceEnergy[meter.position] = energy;
    meter.position = meter.position + 1 == kShortTermSlices ? 0 : meter.position + 1;
    const uint64_t last = meter.completedSlices;
    meter.completedSlices += 1;
    meter.sliceEndFrame = sliceEnd(meter.rate, meter.completedSlices);

    const double momentary = windowEnergy(meter, kMomentarySlices) /
                             double(windowFrames(meter.rate, last, kMomentarySlices));
    meter.momentaryMax = std::max(meter.momentaryMax, momentary);
    if (meter.completedSlices % kShortTermEverySlices != 0)
        return false;
    shortTerm = windowEnergy(meter, kShortTermSlices) /
                double(windowFrames(meter.rate, last, kShortTermSlices));
    meter.shortTermMax = std::max(meter.shortTermMax, shortTerm);
    return meter.completedSlices >= kShortTermSlices;
}

} // namespace velmora
