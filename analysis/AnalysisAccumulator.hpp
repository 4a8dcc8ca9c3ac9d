// One analysis accumulated frame by frame, and the snapshot built from it: the level sums
// (energies, correlation, peak) of its own, the loudness meter, and the spectrum's history,
// transform, band map and band energies.
//
// One accumulator serves one analysis: the live one belongs to the analysis worker, a reference
// run creates its own. Only the thread that owns an accumulator touches it (the analysis thread,
// or a tool). It is one fixed-size object: every buffer is a member, so resetting, feeding frames
// and building snapshots never allocate. Call `reset` before the first frame.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "BandLayout.hpp"
#include "BandMap.hpp"
#include "LoudnessMeter.hpp"
#include "SpectrumHistory.hpp"
#include "SpectrumTransform.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora
{

constexpr float kNoBandDb = -150.0f; // a band without energy, once analysed

struct AnalysisAccumulator
{
    AnalysisAccumulator();
    AnalysisAccumulator(const AnalysisAccumulator&) = delete;
    AnalysisAccumulator& operator=(const AnalysisAccumulator&) = delete;

    // Forgets everything and prepares for material at this sample rate.
    void reset(double rate);

    // Level side (sums over every frame since the reset).
    double sampleRate = kFallbackSampleRate;
    double leftEnergy = 0.0;   // sum L^2
    double rightEnergy = 0.0;  // sum R^2
    double crossEnergy = 0.0;  // sum L R
    double meanPowerSum = 0.0; // sum 0.5 (L^2 + R^2)
    double peak = 0.0;         // largest |L| or |R|
    uint64_t frames = 0;

    // The members lie in the order the frame loop and the spectrum frame were tuned with: the
    // history, the window and the band energies, the meter between them and the transform.
    SpectrumHistory history;
    uint32_t spectrumFrameCount = 0;
    std::array<float, kSpectrumSize> window{}; // prepared once at construction
    std::array<double, kBandCount> bandEnergy{}; // E(b): power summed over spectrum frames
    LoudnessMeter loudness;
    SpectrumTransform transform;
    BandMap bands;
};

// The per-frame step: levels, loudness, history, and a spectrum frame every 1024 frames once
// the history is full. mode 1 weights only the left channel for loudness, 2 both. This is the
// arithmetic as it stands; `analyzeFrames` is its fast form.
void analyzeFrame(AnalysisAccumulator& acc, int mode, float left, float right);

// analyzeFrame for `count` frames, left and right interleaved, with the same result to the bit:
// the left and right sides of each step run as the two lanes of one vector, and the running
// sums stay in registers between the spectrum frames and sub-block ends.
void analyzeFrames(AnalysisAccumulator& acc, int mode, const float* interleaved, size_t count);

// Adds one 2048-point spectrum frame of the history (oldest sample first) to the band energies.
void computeSpectrumFrame(AnalysisAccumulator& acc);

// A complete snapshot of everything accumulated since the reset; reads the accumulator only.
AnalysisSnapshot buildSnapshot(const AnalysisAccumulator& acc);

} // namespace velmora
