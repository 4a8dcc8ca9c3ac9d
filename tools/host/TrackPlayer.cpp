/*
 * Feeds stereo pairs to the plug-in block by block and collects what it returns. `renderStream`
 * loops over a whole file: read, measure, play through a `TrackPlayer`, measure again, write. The
 * lookup functions below turn command-line names into indices.
 */
#include "TrackPlayer.hpp"

#include "InputFile.hpp"
#include "Options.hpp"
#include "Parameters.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velmora::tool
{

// The buffers are sized once here and not checked later, so a block longer than `blockSize` would
// run past their ends.
TrackPlayer::TrackPlayer(uint32_t channels, uint32_t blockSize)
    : channelCount(channels), inLeft(blockSize), inRight(blockSize), outLeft(blockSize),
      outRight(blockSize)
{
}

void TrackPlayer::playBlock(DISTRHO::PluginExporter& plugin, const float* pairs, uint32_t count,
                            std::vector<float>* out)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        inLeft[i] = pairs[2 * i];
        inRight[i] = pairs[2 * i + 1];
    }
    // The plug-in gets two channels each way even for mono; the channel count only decides whether
    // the right output is collected.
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

RenderPeaks renderStream(DISTRHO::PluginExporter& plugin, WavStream& stream,
                         const std::string& path, uint32_t blockSize, WavWriter& writer,
                         ProgressBar& progress)
{
    const uint64_t frames = stream.frames();
    TrackPlayer player(stream.channels(), blockSize);
    std::vector<float> pairs(2 * size_t(blockSize));
    std::vector<float> rendered;
    rendered.reserve(2 * size_t(blockSize));
    RenderPeaks peaks;
    // The last block may be short: 1000 frames at a block size of 512 are played as 512 and 488. A
    // `blockSize` of 0 would never advance.
    for (uint64_t start = 0; start < frames; start += blockSize)
    {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(blockSize, frames - start));
        try
        {
            stream.read(start, count, pairs.data());
        }
        catch (const WavError& error)
        {
            throw CommandError(describeWavError(error, path));
        }
        // A NaN sample leaves the peak as it was, because its comparison inside `std::max` is
        // false.
        for (uint32_t i = 0; i < 2 * count; ++i)
            peaks.input = std::max(peaks.input, std::fabs(pairs[i]));
        rendered.clear();
        player.playBlock(plugin, pairs.data(), count, &rendered);
        for (const float v : rendered)
            peaks.output = std::max(peaks.output, std::fabs(v));
        // Returns no status: a failed write stays in the writer until its `finish` throws.
        writer.write(rendered.data(), count);
        progress.update(start + count);
    }
    return peaks;
}

int findInputParameter(const std::string& symbol)
{
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        if (symbol == kParameters[i].symbol)
            return static_cast<int>(i);
    return -1;
}

// Only the argument is upper-cased, so the stored names must be in capitals to match. An index has
// to be written plainly: "2" matches, "02" does not.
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
