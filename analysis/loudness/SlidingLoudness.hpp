// Momentary (400 ms) and short-term (3 s) loudness per EBU Tech 3341, from K-weighted energy
// summed into 10 ms slices: a momentary value ends every slice, a short-term value every tenth
// (10 Hz, the rate EBU Tech 3342 asks of the loudness range). The meter keeps only the largest of
// each and hands every short-term value on, so its memory is the 3 s of slices whatever the length
// of the material. The time before the first frame counts as silence, as on a meter started with
// the material: a burst shorter than a window still shows. Single-threaded, like the accumulator.
#pragma once

#include <cstdint>

namespace velmora
{

constexpr uint32_t kSlicesPerSecond = 100;     // 10 ms slices
constexpr uint32_t kMomentarySlices = 40;      // 400 ms
constexpr uint32_t kShortTermSlices = 300;     // 3 s
constexpr uint32_t kShortTermEverySlices = 10; // a short-term value every 100 ms

struct SlidingLoudness
{
    double sliceEnergy[kShortTermSlices] = {}; // K-weighted energy of the last slices, a ring
    uint64_t rate = 48000;                     // whole frames per second
    uint64_t completedSlices = 0;
    uint64_t sliceEndFrame = 480; // frame count at which the current slice ends
    double momentaryMax = 0.0;    // largest momentary mean-square energy
    double shortTermMax = 0.0;    // largest short-term mean-square energy
    uint32_t position = 0;        // next slot of sliceEnergy
};

// Empties the meter for material at `rate` frames per second (at least 1).
void resetSlidingLoudness(SlidingLoudness& meter, uint64_t rate);

// The frame count at which slice `index` (from 0) ends: slice boundaries fall on whole frames
// nearest below each 10 ms, so rates that are not a multiple of 100 Hz lose no frame.
uint64_t sliceEnd(uint64_t rate, uint64_t index);

// Closes the current slice with its energy. When it completes a short-term step with a full
// window behind it, the short-term mean-square energy is returned through `shortTerm` and the
// result is true.
bool finishSlice(SlidingLoudness& meter, double energy, double& shortTerm);

} // namespace velmora
