#include "TrackPlayer.hpp"

#include "Options.hpp"
#include "Parameters.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::tool
{

TrackPlayer::TrackPlayer(const ReferenceTrack& playedTrack, uint32_t blockSize)
    : track(playedTrack), inLeft(blockSize), inRight(blockSize), outLeft(blockSize),
      outRight(blockSize)
{
}

void TrackPlayer::playBlock(DISTRHO::PluginExporter& plugin, size_t start, uint32_t count,
                            std::vector<float>* out)
{
    const float* samples = track.samples.data() + 2 * start;
    for (uint32_t i = 0; i < count; ++i)
    {
        inLeft[i] = samples[2 * i];
        inRight[i] = samples[2 * i + 1];
    }
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    plugin.run(inputs, outputs, count);

    if (out == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        out->push_back(outLeft[i]);
        if (track.channels == 2)
            out->push_back(outRight[i]);
    }
}

ReferenceTrack loadTrack(const std::string& path)
{
    try
    {
        return readReferenceWav(path);
    }
    catch (const WavError& error)
    {
        throw CommandError(error.what());
    }
}

int findInputParameter(const std::string& symbol)
{
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        if (symbol == kParameters[i].symbol)
            return static_cast<int>(i);
    return -1;
}

int findProgram(const std::string& nameOrIndex)
{
    const auto upper = [](std::string s)
    {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return s;
    };
    for (uint32_t i = 0; i < kProgramCount; ++i)
        if (upper(nameOrIndex) == kProgramNames[i] || nameOrIndex == std::to_string(i))
            return static_cast<int>(i);
    return -1;
}

} // namespace velmora::tool
