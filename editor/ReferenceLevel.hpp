// The reference spectrum as the editor shows it: shifted by the difference of the two RMS
// levels, as if the reference played at the live material's RMS, so that the two spectra differ
// in shape only. The spectrum view and the command-line comparison both read it from here.
#pragma once

#include "AnalysisSnapshot.hpp"

#include <cmath>
#include <cstdint>

namespace velmora
{

// Two analyses closer than this in rate share the band layout, so their spectra compare; the
// editor draws no reference line over a live spectrum of another rate.
constexpr float kSameRateToleranceHz = 1.0f;

inline bool sameSampleRate(const AnalysisSnapshot& a, const AnalysisSnapshot& b)
{
    return std::fabs(a.sampleRate - b.sampleRate) < kSameRateToleranceHz;
}

// Band `band` of `reference` levelled to the RMS of `live`, dB. Evaluated left to right in
// single precision, the order the spectrum view has always drawn it in.
inline float levelledReferenceBandDb(const AnalysisSnapshot& live,
                                     const AnalysisSnapshot& reference, uint32_t band)
{
    return live.rmsDbfs + reference.bandDb[band] - reference.rmsDbfs;
}

} // namespace velmora
