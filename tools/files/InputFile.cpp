/*
 * Opens WAV files and reads frame ranges from them, either into memory as one track or in chunks
 * through an analysis accumulator, a loudness meter or both. Analysis and measurement share one
 * chunk loop: consumers are reset to the stream's sample rate before it and asked for results
 * after it. Ranges are cut to the file's length, while a start time at or past the end is refused.
 * A WavError from opening or reading becomes a CommandError naming the path.
 */
#include "InputFile.hpp"

#include "AnalysisAccumulator.hpp"
#include "Options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace velmora::tool
{

namespace
{

// Frames decoded per read while analysing: a quarter of a second at 48 kHz.
constexpr size_t kAnalysisChunkFrames = 12000;

} // namespace

std::string describeWavError(const WavError& error, const std::string& path)
{
    return std::string(error.what()) + " (" + path +
           (error.reason().empty() ? "" : ": " + error.reason()) + ")";
}

std::unique_ptr<WavStream> openInput(const std::string& path)
{
    try
    {
        return std::make_unique<WavStream>(path, kUnlimitedWav);
    }
    catch (const WavError& error)
    {
        throw CommandError(describeWavError(error, path));
    }
}

ReferenceTrack readWindow(WavStream& stream, const std::string& path, uint64_t first,
                          uint64_t count)
{
    ReferenceTrack track;
    track.sampleRate = stream.sampleRate();
    track.channels = stream.channels();
    first = std::min(first, stream.frames());
    // The start is cut first because this unsigned subtraction would otherwise wrap. In a file of
    // 1000 frames, 900 and 300 give 100 frames; 1200 and 300 give none.
    count = std::min(count, stream.frames() - first);
    // Room for two floats per frame, whatever the channel count.
    track.samples.resize(size_t(2 * count));
    try
    {
        stream.read(first, size_t(count), track.samples.data());
    }
    catch (const WavError& error)
    {
        throw CommandError(describeWavError(error, path));
    }
    return track;
}

namespace
{

// Frames [first, first + count) of the stream, a chunk at a time, to each consumer given.
void streamFrames(WavStream& stream, const std::string& path, int mode, uint64_t first,
                  uint64_t count, ProgressBar* progress, AnalysisAccumulator* accumulator,
                  DeliverableMeter* meter)
{
    first = std::min(first, stream.frames());
    count = std::min(count, stream.frames() - first);
    std::vector<float> pairs(2 * kAnalysisChunkFrames);
    try
    {
        for (uint64_t done = 0; done < count;)
        {
            // The last chunk takes what is left: 30000 frames go as 12000, 12000 and 6000.
            const size_t n = size_t(std::min<uint64_t>(kAnalysisChunkFrames, count - done));
            stream.read(first + done, n, pairs.data());
            if (accumulator != nullptr)
                analyzeFrames(*accumulator, mode, pairs.data(), n);
            if (meter != nullptr)
                meter->process(pairs.data(), n);
            done += n;
            if (progress != nullptr)
                progress->update(done);
        }
    }
    catch (const WavError& error)
    {
        throw CommandError(describeWavError(error, path));
    }
}

} // namespace

AnalysisSnapshot analyzeStream(WavStream& stream, const std::string& path, int mode, uint64_t first,
                               uint64_t count, ProgressBar* progress, DeliverableLoudness* loudness)
{
    // Both too large for the stack.
    const auto accumulator = std::make_unique<AnalysisAccumulator>();
    accumulator->reset(stream.sampleRate());
    std::unique_ptr<DeliverableMeter> meter;
    if (loudness != nullptr)
    {
        meter = std::make_unique<DeliverableMeter>();
        meter->reset(stream.sampleRate(), mode);
    }
    streamFrames(stream, path, mode, first, count, progress, accumulator.get(), meter.get());
    // Written only after the whole range is read, so a read error leaves the caller's value
    // untouched.
    if (loudness != nullptr)
        *loudness = meter->result();
    return buildSnapshot(*accumulator);
}

DeliverableLoudness measureStream(WavStream& stream, const std::string& path, int mode,
                                  uint64_t first, uint64_t count, ProgressBar* progress)
{
    const auto meter = std::make_unique<DeliverableMeter>();
    meter->reset(stream.sampleRate(), mode);
    // The null accumulator makes the shared loop skip the analysis and feed the meter alone.
    streamFrames(stream, path, mode, first, count, progress, nullptr, meter.get());
    return meter->result();
}

uint64_t startFrame(const WavStream& stream, double fromSeconds)
{
    // Rounds down to a whole frame: 0.00001 s at 48000 Hz is 0.48, so frame 0.
    const double frame = std::floor(fromSeconds * stream.sampleRate());
    // An empty file refuses even 0, as frame 0 is not below its length. Negative times must stop
    // here, before the cast to an unsigned type.
    if (fromSeconds < 0.0 || frame >= double(stream.frames()))
    {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--from needs a time from 0 to before the end of the file (%.3f s), got %g",
                      stream.seconds(), fromSeconds);
        throw UsageError(text);
    }
    return uint64_t(frame);
}

} // namespace velmora::tool
