// Loudness range per EBU Tech 3342: the short-term values above the -70 LUFS absolute gate go
// into a histogram of 0.01 LU bins, so that the memory is the same for a minute or a day and each
// percentile is off by at most half a bin (0.005 LU), far inside the standard's 0.5 LU. The
// relative gate (20 LU below the power mean of the values above the absolute gate) and the 10th
// and 95th percentiles are then read from whole bins.
#pragma once

#include <cstdint>

namespace velmora
{

constexpr double kRangeFloorLufs = -70.0; // the absolute gate, and the lowest bin's edge
constexpr double kRangeBinLu = 0.01;
constexpr uint32_t kRangeBins = 9001; // -70 to +20 LUFS; louder values land in the top bin

struct LoudnessRangeHistogram
{
    uint32_t count[kRangeBins] = {};
    double gatedEnergy = 0.0; // mean-square energy summed over the values above the absolute gate
    uint64_t gatedCount = 0;
};

// Records one short-term value of mean-square energy z, unless it falls below the absolute gate.
void addShortTermValue(LoudnessRangeHistogram& histogram, double z);

// The range in LU between the 10th and the 95th percentile of the values above both gates; 0
// when none passed.
double loudnessRange(const LoudnessRangeHistogram& histogram);

} // namespace velmora
