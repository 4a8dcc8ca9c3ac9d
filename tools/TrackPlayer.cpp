/*
 * Feeds interleaved stereo frames to the plug-in through separate channel buffers and joins its
 * output again; two lookups turn the symbols and program names of the command line into indices.
 */
#include "TrackPlayer.hpp"

#include "Parameters.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::tool
{

TrackPlayer::TrackPlayer(uint32_t channels, uint32_t blockSize)
    : channelCount(channels), inLeft(blockSize), inRight(blockSize), outLeft(blockSize),
      outRight(blockSize)
{
}

void TrackPlayer::playBlock(DISTRHO::PluginExporter& plugin, const float* pairs, uint32_t count,
                            std::vector<float>* out)
{
    // The buffers keep the size given to the constructor, so count must not exceed it. Two values
    // are read per frame, whatever channelCount is.
    for (uint32_t i = 0; i < count; ++i)
    {
        inLeft[i] = pairs[2 * i];
        inRight[i] = pairs[2 * i + 1];
    }
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    plugin.run(inputs, outputs, count);

    if (out == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        out->push_back(outLeft[i]);
        if (channelCount == 2)
            out->push_back(outRight[i]);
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
    // Only the argument is upper-cased, so a table name must be in capitals to match. An index
    // must be written plainly: "2" matches, "02" does not.
    for (uint32_t i = 0; i < kProgramCount; ++i)
        if (upper(nameOrIndex) == kProgramNames[i] || nameOrIndex == std::to_string(i))
            return static_cast<int>(i);
    return -1;
}

} // namespace velmora::tool
