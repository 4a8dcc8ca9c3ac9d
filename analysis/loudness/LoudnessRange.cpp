/*
 * Counts short-term values by loudness and reads the range as the distance between two ranks. The
 * relative gate depends on the mean energy of all values recorded, so it is applied only when
 * loudnessRange is called, which leaves the histogram unchanged and can be repeated as values
 * arrive.
 */
#include "LoudnessRange.hpp"

#include "Gating.hpp"

#include <algorithm>
#include <cmath>

namespace velmora
{

namespace
{

constexpr double kRelativeGateLu = -20.0;
constexpr double kLowPercentile = 0.10;
constexpr double kHighPercentile = 0.95;

// The loudness a bin stands for: its centre.
double binLoudness(uint32_t bin)
{
    return kRangeFloorLufs + (double(bin) + 0.5) * kRangeBinLu;
}

} // namespace

void addShortTermValue(LoudnessRangeHistogram& histogram, double z)
{
    const double loudness = gatingBlockLoudness(z);
    // Negated so that a NaN loudness is rejected too.
    if (!(loudness >= kRangeFloorLufs))
        return;
    // A value of -23.004 LUFS lies 46.996 LU above the floor and goes into bin 4699, which later
    // reads as its centre, -23.005. The clamp precedes the integer conversion, so an infinite
    // value still gets a valid index.
    const double bin =
        std::min(std::floor((loudness - kRangeFloorLufs) / kRangeBinLu), double(kRangeBins - 1));
    histogram.count[static_cast<uint32_t>(std::max(bin, 0.0))] += 1;
    histogram.gatedEnergy += z;
    histogram.gatedCount += 1;
}

double loudnessRange(const LoudnessRangeHistogram& histogram)
{
    if (histogram.gatedCount == 0)
        return 0.0;
    const double threshold =
        gatingBlockLoudness(histogram.gatedEnergy / double(histogram.gatedCount)) + kRelativeGateLu;
    uint32_t first = 0;
    while (first < kRangeBins && binLoudness(first) < threshold)
        ++first;
    uint64_t total = 0;
    for (uint32_t bin = first; bin < kRangeBins; ++bin)
        total += histogram.count[bin];
    if (total == 0)
        return 0.0;

    // Nearest rank in the sorted values: rank round((n - 1) p), counted from 0.
    const auto valueAtRank = [&](uint64_t rank)
    {
        uint64_t seen = 0;
        for (uint32_t bin = first; bin < kRangeBins; ++bin)
        {
            seen += histogram.count[bin];
            if (seen > rank)
                return binLoudness(bin);
        }
        return binLoudness(kRangeBins - 1);
    };
    // With 101 values n is 100 and the ranks are 10 and 95; with a single value both ranks are 0
    // and the range is 0.
    const double n = double(total - 1);
    const double low = valueAtRank(uint64_t(n * kLowPercentile + 0.5));
    const double high = valueAtRank(uint64_t(n * kHighPercentile + 0.5));
    return high - low;
}

} // namespace velmora
