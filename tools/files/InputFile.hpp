// The command-line host's WAV input: opened as a stream, so a file of any length costs the same
// memory, and read either a window at a time or straight through the analysis.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "DeliverableLoudness.hpp"
#include "Progress.hpp"
#include "ReferenceWav.hpp"
#include "WavStream.hpp"

#include <memory>
#include <string>

namespace velmora::tool
{

// The reader's own (Spanish) message, then the file name and what was found, in English.
std::string describeWavError(const WavError& error, const std::string& path);

// Opens a WAV file of any length; a refused file becomes a CommandError carrying the reader's
// message and the reason.
std::unique_ptr<WavStream> openInput(const std::string& path);

// Frames [first, first + count) of the stream as a track of their own (count is cut at the end
// of the file). Read errors become CommandErrors naming `path`.
ReferenceTrack readWindow(WavStream& stream, const std::string& path, uint64_t first,
                          uint64_t count);

// The analysis of frames [first, first + count) of the stream, fed frame by frame through one
// accumulator exactly as the reference import feeds a decoded track; memory stays fixed however
// many frames it reads. A bar, when given, counts the frames done. With `loudness`, the same
// frames are measured for delivery in the same pass (the file is read once).
AnalysisSnapshot analyzeStream(WavStream& stream, const std::string& path, int mode, uint64_t first,
                               uint64_t count, ProgressBar* progress = nullptr,
                               DeliverableLoudness* loudness = nullptr);

// The deliverable measurement alone of frames [first, first + count), streamed likewise.
DeliverableLoudness measureStream(WavStream& stream, const std::string& path, int mode,
                                  uint64_t first, uint64_t count, ProgressBar* progress = nullptr);

// The first frame of "--from SECONDS": refused (UsageError) when negative or not before the
// end of the file.
uint64_t startFrame(const WavStream& stream, double fromSeconds);

} // namespace velmora::tool
