// ITU-R BS.1770 gating: every 400 ms gating block's mean-square energy goes into a 0.1 dB
// histogram unless it falls below the -70 LUFS absolute gate, and integrated loudness applies the
// relative gate (10 LU below the ungated mean) to whole bins. It costs the same however long the
// analysis has run.
#pragma once

#include <cstdint>

namespace velmora
{

constexpr uint32_t kGateHistogramBins = 1001; // 0.1 dB bins from -90 LUFS upward

struct GatingHistogram
{
    double energy[kGateHistogramBins] = {}; // summed mean-square energy per bin
    uint64_t count[kGateHistogramBins] = {};
};

// Loudness of one gating block of mean-square energy z, LUFS.
double gatingBlockLoudness(double z);

// Records one gating block in the histogram, unless it falls below the absolute gate.
void addGatingBlock(GatingHistogram& histogram, double z);

// Gated integrated loudness of every block recorded; -90 when no block passed.
double integratedLoudness(const GatingHistogram& histogram);

} // namespace velmora
