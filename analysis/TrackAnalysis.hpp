// The whole-track analysis: a decoded track fed frame by frame through a fresh accumulator at
// the track's own rate, exactly as the live analysis feeds captured frames. The reference import
// and the command-line tools share it, so a reference and a track analysed offline are measured
// alike. Runs on whichever thread calls it (the analysis thread, or a tool); allocates the
// accumulator on the heap.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "ReferenceWav.hpp"

#include <atomic>
#include <cstddef>
#include <optional>

namespace velmora
{

// The snapshot of the track's first `frames` frames (all of them when the track is shorter).
// `mode` 1 weights only the left channel for loudness, 2 both.
AnalysisSnapshot analyzeTrack(const ReferenceTrack& track, int mode, size_t frames);

// The same analysis, abandoned as soon as `stop` reads true: it is read before every frame, so
// that a long import ends within one frame of a shutdown. Nothing is returned when it stopped.
std::optional<AnalysisSnapshot> analyzeTrack(const ReferenceTrack& track, int mode, size_t frames,
                                             const std::atomic<bool>& stop);

} // namespace velmora
