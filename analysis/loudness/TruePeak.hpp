// True peak per ITU-R BS.1770-4 Annex 2: each channel oversampled by a polyphase FIR, four times
// below 96 kHz and twice from 96 kHz, and the largest magnitude of the oversampled signal (and of
// the samples themselves, which it can never be below). The filter is designed here rather than
// taken from the standard's 48-tap table: a Kaiser-windowed sinc of 16 taps per phase (beta 7,
// about 70 dB of stopband), cut off at the input's Nyquist frequency and centred on a sample, each
// phase scaled to unity gain at 0 Hz. Its passband reaches about 0.36 of the input rate (16 kHz
// at 44.1 kHz) with a ripple under 0.01 dB, so a tone below it reads its peak within the standard's
// tolerance.
//
// The phases are the four lanes of one vector (the upper two stay zero when oversampling twice),
// so one multiply-add per tap yields every oversampled point of a sample. Single-threaded.
#pragma once

#include "Lanes.hpp"

#include <cstddef>
#include <cstdint>

namespace velmora
{

constexpr uint32_t kTruePeakTaps = 16;    // per phase
constexpr uint32_t kTruePeakBlock = 1024; // frames converted to doubles at a time

struct TruePeakMeter
{
    // coefficient[k] holds tap k of every phase, lane p for phase p.
    lanes::Quad coefficient[kTruePeakTaps] = {};
    // Per channel: the last kTruePeakTaps - 1 samples, then a block of new ones.
    double samples[2][kTruePeakTaps - 1 + kTruePeakBlock] = {};
    double peak[2] = {};       // largest oversampled magnitude so far, per channel
    double samplePeak[2] = {}; // largest sample magnitude so far, per channel
    uint32_t factor = 4;       // oversampling: 4 below 96 kHz, 2 from it
};

// Designs the filter for `rate` and forgets every peak and sample.
void resetTruePeak(TruePeakMeter& meter, double rate);

// `count` interleaved stereo frames, non-finite samples counted as 0.
void truePeakFrames(TruePeakMeter& meter, const float* interleaved, size_t count);

// The true peak so far, as a linear magnitude over both channels.
double truePeak(const TruePeakMeter& meter);

} // namespace velmora
