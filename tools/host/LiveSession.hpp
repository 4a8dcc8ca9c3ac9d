// A live analysis run the way a host runs one: the track is played through the plug-in's `run`
// in host-sized blocks after "analyze" is set, while the plug-in's own analysis thread drains
// the capture ring and publishes snapshots.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "EngineCodes.hpp"
#include "ReferenceWav.hpp"
#include "WavStream.hpp"

#include <array>
#include <string>

namespace velmora::tool
{

struct LiveResult
{
    AnalysisSnapshot live;
    uint32_t lostFrames = 0;
    size_t framesPlayed = 0;
    bool hasReference = false;
    AnalysisSnapshot reference;
    ReferenceStatus referenceStatus = kReferenceNone;
};

// What a live analysis can take of a file from frame `first` on: at most the analysis's 12 s,
// read into memory. Read errors become CommandErrors naming `path`.
ReferenceTrack liveWindow(WavStream& stream, const std::string& path, uint64_t first = 0);

// Plays at most the analysis's 12 s of the track, pacing the blocks so that the capture ring
// never overflows, and returns once the analysis has stopped by itself or has taken every frame
// played. `referencePath` empty means no reference; `role` is set as the role parameter.
LiveResult runLiveAnalysis(const ReferenceTrack& track, uint32_t blockSize,
                           const std::string& referencePath, int role);

} // namespace velmora::tool
