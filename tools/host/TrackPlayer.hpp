// Plays audio through the plug-in object in host-sized blocks, as a host's audio thread would:
// separate channel buffers, one `run` per block.
#pragma once

#include "PluginHost.hpp"
#include "Progress.hpp"
#include "WavStream.hpp"
#include "WavWriter.hpp"

#include <string>
#include <vector>

namespace velmora::tool
{

class TrackPlayer
{
public:
    // `channels` is the layout of the output the caller collects: 1 or 2.
    TrackPlayer(uint32_t channels, uint32_t blockSize);

    // Runs `count` frames given as left, right pairs, count <= the block size. The output is
    // appended to `out` interleaved with the player's channel count when `out` is not null.
    void playBlock(DISTRHO::PluginExporter& plugin, const float* pairs, uint32_t count,
                   std::vector<float>* out);

private:
    uint32_t channelCount;
    std::vector<float> inLeft, inRight, outLeft, outRight;
};

// The largest absolute sample values a render met, linear.
struct RenderPeaks
{
    float input = 0.0f;
    float output = 0.0f;
};

// Plays every frame of `stream` through the plug-in, already set up and activated, in blocks of
// `blockSize` frames, and streams the output into `writer`, opened for the stream's channel
// count; memory stays fixed however long the file. Read errors become CommandErrors naming
// `path`.
RenderPeaks renderStream(DISTRHO::PluginExporter& plugin, WavStream& stream,
                         const std::string& path, uint32_t blockSize, WavWriter& writer,
                         ProgressBar& progress);

// Finds the input parameter with this symbol; -1 when there is none.
int findInputParameter(const std::string& symbol);
// A program by name (any case) or by index; -1 when there is none.
int findProgram(const std::string& nameOrIndex);

} // namespace velmora::tool
