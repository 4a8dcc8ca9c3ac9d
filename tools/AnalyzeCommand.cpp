// velmora analyze: the analysis snapshot of a WAV file, read and analysed as a reference is,
// but over the whole file (or its first seconds) and with a chosen loudness mode.
#include "AnalysisAccumulator.hpp"
#include "Command.hpp"
#include "ReferenceWav.hpp"
#include "SnapshotReport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace velmora::tool
{

namespace
{

int runAnalyze(const ParsedArgs& args)
{
    if (args.positionals.size() != 1)
        throw UsageError("analyze takes one WAV file");
    // 0 stands for "as many channels as the file has".
    const int requestedMode = int(args.getInteger("mode", 0, 1, 2));
    double seconds = -1.0;
    if (args.has("seconds"))
    {
        seconds = args.getNumber("seconds", 0.0);
        if (seconds < 0.0)
            throw UsageError("--seconds needs a duration of 0 or more");
    }

    ReferenceTrack track;
    try
    {
        track = readReferenceWav(args.positionals.front());
    }
    catch (const WavError& error)
    {
        throw CommandError(error.what());
    }
    const int mode = requestedMode != 0 ? requestedMode : int(track.channels);

    size_t frames = track.frames();
    if (seconds >= 0.0)
        frames = size_t(std::min(double(frames), std::floor(seconds * track.sampleRate)));

    const auto accumulator = std::make_unique<AnalysisAccumulator>();
    accumulator->reset(track.sampleRate);
    const float* samples = track.samples.data();
    for (size_t i = 0; i < frames; ++i)
        analyzeFrame(*accumulator, mode, samples[2 * i], samples[2 * i + 1]);
    const AnalysisSnapshot snapshot = buildSnapshot(*accumulator);

    const std::string report = args.has("json") ? snapshotJson(snapshot) : snapshotText(snapshot);
    std::fputs(report.c_str(), stdout);
    return 0;
}

} // namespace

Command analyzeCommand()
{
    return {"analyze",
            "FILE.wav [--mode 1|2] [--seconds N] [--json]",
            "the analysis snapshot of a WAV file: levels, loudness, stereo, spectrum, resonance",
            {{"mode", "1|2", "loudness weighting: 1 mono, 2 stereo (default: the file's channels)"},
             {"seconds", "N", "analyse only the first N seconds"},
             {"json", nullptr, "print one JSON object keyed by the snapshot's field names"}},
            runAnalyze};
}

} // namespace velmora::tool
