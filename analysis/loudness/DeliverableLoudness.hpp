// The figures a mix is delivered against, measured over a whole file or a stretch of it: gated
// integrated loudness (the very meter and gating of the analysis snapshot, so the two agree to
// the bit over the same frames), the momentary and short-term maxima, the loudness range, the
// true and sample peaks and the peak-to-loudness ratio. Frames go in as they are decoded; the
// meter's memory is fixed, whatever the length. One meter serves one measurement on one thread
// (a tool's, or a benchmark's); it is large, so it belongs on the heap.
#pragma once

#include "LoudnessMeter.hpp"
#include "LoudnessRange.hpp"
#include "ReferenceWav.hpp"
#include "SlidingLoudness.hpp"
#include "TruePeak.hpp"

#include <cstddef>
#include <cstdint>

namespace velmora
{

// The measurement's result; levels in dB with silence at -90, as in the snapshot.
struct DeliverableLoudness
{
    float integratedLufs = kLevelFloorDb;   // ITU-R BS.1770 gated, -90 when no block passed
    float loudnessRangeLu = 0.0f;           // EBU Tech 3342, short-term values at 10 Hz
    float shortTermMaxLufs = kLevelFloorDb; // largest 3 s value, one every 100 ms
    float momentaryMaxLufs = kLevelFloorDb; // largest 400 ms value, one every 10 ms
    float truePeakDbtp = kLevelFloorDb;
    float samplePeakDbfs = kLevelFloorDb;
    float plrDb = 0.0f;   // true peak minus integrated loudness
    float seconds = 0.0f; // the span measured
};

class DeliverableMeter
{
public:
    DeliverableMeter() = default;
    DeliverableMeter(const DeliverableMeter&) = delete;
    DeliverableMeter& operator=(const DeliverableMeter&) = delete;

    // Forgets everything. `mode` 1 weights only the left channel for loudness, 2 both, as the
    // snapshot does; the peaks always cover both channels.
    void reset(uint32_t sampleRate, int mode);

    // `count` interleaved stereo frames (a mono file's frames with the sample twice).
    void process(const float* interleaved, size_t count);

    DeliverableLoudness result() const;

private:
    LoudnessMeter gated;     // 100 ms sub-blocks and the gating histogram: integrated loudness
    SlidingLoudness sliding; // 10 ms slices: momentary and short-term
    LoudnessRangeHistogram range;
    TruePeakMeter peaks;
    double sliceEnergy = 0.0; // K-weighted energy of the current slice
    uint64_t frames = 0;
    uint32_t rate = 48000;
    int mode = 2;
};

// The measurement of frames [first, first + count) of a decoded track (cut at its end).
DeliverableLoudness measureTrack(const ReferenceTrack& track, int mode, size_t first, size_t count);

} // namespace velmora
