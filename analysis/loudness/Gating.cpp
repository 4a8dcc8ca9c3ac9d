#include "Gating.hpp"

#include "Constants.hpp"
#include "Maths.hpp"

#include <algorithm>
#include <cmath>

namespace velmora
{

namespace
{

// Absolute gate of integrated loudness, and the histogram's floor.
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kHistogramFloorLufs = kLevelFloorDb;

} // namespace

double gatingBlockLoudness(double z)
{
    return 10.0 * maths::log10(std::max(z, 1e-20)) + kLoudnessOffsetDb;
}

void addGatingBlock(GatingHistogram& histogram, double z)
{
    const double loudness = gatingBlockLoudness(z);
    if (!(loudness >= kAbsoluteGateLufs))
        return;
    // Clamped before the conversion: a block louder than the top bin lands in it.
    const double bin = std::min(std::trunc((loudness - kHistogramFloorLufs) * 10.0),
                                double(kGateHistogramBins - 1));
    const auto index = static_cast<uint32_t>(std::max(bin, 0.0));
    histogram.energy[index] += z;
    histogram.count[index] += 1;
}

double integratedLoudness(const GatingHistogram& histogram)
{
    double energy = 0.0;
    uint64_t count = 0;
    for (uint32_t j = 0; j < kGateHistogramBins; ++j)
    {
        energy += histogram.energy[j];
        count += histogram.count[j];
    }
    if (count == 0)
        return kLevelFloorDb;

    // The relative gate works on whole bins: a bin counts only when its lower edge is at or
    // above the threshold.
    const double threshold = gatingBlockLoudness(energy / double(count)) - 10.0;
    double gatedEnergy = 0.0;
    uint64_t gatedCount = 0;
    for (uint32_t j = 0; j < kGateHistogramBins; ++j)
        if (kHistogramFloorLufs + 0.1 * j >= threshold)
        {
            gatedEnergy += histogram.energy[j];
            gatedCount += histogram.count[j];
        }
    if (gatedCount == 0)
        return kLevelFloorDb;
    return gatingBlockLoudness(gatedEnergy / double(gatedCount));
}

} // namespace velmora
