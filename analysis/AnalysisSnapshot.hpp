// The analysis result record that the analysis thread publishes and the editor copies. A plain
// fixed-size value: always produced, published and read as a whole copy under the plug-in's
// analysis mutex. A default-constructed snapshot is the empty snapshot.
#pragma once

#include "Constants.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

constexpr uint32_t kBandCount = 32;

struct AnalysisSnapshot
{
    float seconds = 0.0f;                 // analysed duration, s
    float rmsDbfs = kLevelFloorDb;        // RMS of the mean channel power, dBFS
    float integratedLufs = kLevelFloorDb; // gated integrated loudness, LUFS
    float samplePeakDbfs = kLevelFloorDb; // largest |sample| of either channel, dBFS
    float crestDb = 0.0f;                 // peak minus RMS, never below 0, dB
    float correlation = 1.0f;             // left/right correlation coefficient, -1..1
    float balanceDb = 0.0f;               // 10 log10(EL / ER), dB
    std::array<float, kBandCount> bandDb = filledBands(kLevelFloorDb); // mean band power, dB
    float resonanceHz = 0.0f; // centre of the most prominent band, 0 when none
    float resonanceDb = 0.0f; // its prominence over its neighbours, dB
    float lowShare = 0.0f;    // energy share of bands centred below 180 Hz, 0..1
    float highShare = 0.0f;   // energy share of bands centred above 4500 Hz, 0..1
    float sampleRate = float(kFallbackSampleRate); // rate of the analysed material, Hz
    uint32_t spectrumFrames = 0;                   // 2048-point frames accumulated into bandDb
    bool reliable = false;                         // enough evidence to diagnose

    static constexpr std::array<float, kBandCount> filledBands(float value)
    {
        std::array<float, kBandCount> bands{};
        for (float& b : bands)
            b = value;
        return bands;
    }
};

inline AnalysisSnapshot emptySnapshot()
{
    return AnalysisSnapshot{};
}

} // namespace velmora
