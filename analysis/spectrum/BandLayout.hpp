// The 32 logarithmic bands of the spectrum at a sample rate: their nominal edges and centres,
// and which transform bins fall in each. The accumulator assigns bins by it, and the editor and
// the reports name the bands by it.
#pragma once

#include "AnalysisSnapshot.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

constexpr uint32_t kSpectrumSize = 2048;              // transform length and history length
constexpr uint32_t kSpectrumBins = kSpectrumSize / 2; // bins 1..1023 are used
constexpr double kLowestBandHz = 30.0;
constexpr double kHighestBandHz = 16000.0;

// Top frequency of the band layout at a sample rate: min(0.45 r, 16 kHz).
double bandTopHz(double sampleRate);
// Centre of band b (0..31) at a sample rate: the geometric middle of its nominal edges.
double bandCentreHz(double sampleRate, uint32_t band);
// Nominal lower edge of band b; band b + 1's lower edge is b's upper edge, and "band 32" the top.
double bandLowerEdgeHz(double sampleRate, uint32_t band);

// The band a bin at frequency f falls in, or -1 outside 30 Hz..top; lambda is ln(top / 30 Hz).
int32_t bandOfFrequency(double f, double top, double lambda);

// Which bands own at least one transform bin at a sample rate. The narrowest low bands own none
// at common rates (bands 0, 1 and 3 at 48 kHz): they read the no-energy level whatever plays.
std::array<bool, kBandCount> bandsWithBins(double sampleRate);

} // namespace velmora
