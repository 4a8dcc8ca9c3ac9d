// Plays a decoded track through the plug-in object in host-sized blocks, as a host's audio
// thread would: separate channel buffers, one `run` per block.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "PluginHost.hpp"
#include "ReferenceWav.hpp"
#include "TrackAnalysis.hpp"

#include <vector>

namespace velmora::tool
{

class TrackPlayer
{
public:
    TrackPlayer(const ReferenceTrack& track, uint32_t blockSize);

    // Runs frames [start, start + count) of the track, count <= the block size. The output is
    // appended to `out` interleaved with the track's channel count when `out` is not null.
    void playBlock(DISTRHO::PluginExporter& plugin, size_t start, uint32_t count,
                   std::vector<float>* out);

private:
    const ReferenceTrack& track;
    std::vector<float> inLeft, inRight, outLeft, outRight;
};

// Reads a WAV file with the reference reader; a refused file becomes a CommandError carrying
// the reader's own message.
ReferenceTrack loadTrack(const std::string& path);

// The direct analysis that a played track is compared with is the analysis library's
// `analyzeTrack`, the one the reference import runs too.

// Finds the input parameter with this symbol; -1 when there is none.
int findInputParameter(const std::string& symbol);
// A program by name (any case) or by index; -1 when there is none.
int findProgram(const std::string& nameOrIndex);

} // namespace velmora::tool
