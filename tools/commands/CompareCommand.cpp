// velmora compare: two WAV files analysed alike, and what differs between them: every figure
// of the snapshot and of the delivery figures, and the spectrum with the second file levelled to
// the first one's RMS, as the editor draws a reference over the live spectrum.
#include "Command.hpp"
#include "CompareReport.hpp"
#include "InputFile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora::tool
{

namespace
{

// Opens and analyses one file, filling `loudness` in the same call as the snapshot, so both cover
// the same frames. `seconds` at or below 0 means the whole file.
AnalysisSnapshot analyzeWhole(const std::string& path, int requestedMode, double seconds,
                              DeliverableLoudness& loudness)
{
    const std::unique_ptr<WavStream> stream = openInput(path);
    uint64_t frames = stream->frames();
    // The limit is rounded down to whole frames, so 0.5 s at 44100 Hz gives 22050. The minimum is
    // taken in double before the cast, so a huge duration ends at the file's length and does not
    // overflow the integer.
    if (seconds > 0.0)
        frames = uint64_t(std::min(double(frames), std::floor(seconds * stream->sampleRate())));
    // Resolved per file: without --mode, a mono A and a stereo B are each weighted by their own
    // channel count.
    const int mode = requestedMode != 0 ? requestedMode : int(stream->channels());
    ProgressBar progress(frames, double(frames) > kProgressAfterSeconds * stream->sampleRate());
    AnalysisSnapshot snapshot = analyzeStream(*stream, path, mode, 0, frames, &progress, &loudness);
    progress.finish();
    return snapshot;
}

int runCompare(const ParsedArgs& args)
{
    if (args.positionals.size() != 2)
        throw UsageError("compare takes two WAV files, A and B");
    // 0 stands for "as many channels as the file has".
    const int mode = int(args.getInteger("mode", 0, 1, 2));
    // Stands for no limit. An explicit 0 is refused below, because analyzeWhole would otherwise
    // take it as the whole file.
    double seconds = -1.0;
    if (args.has("seconds"))
    {
        seconds = args.getNumber("seconds", 0.0);
        if (seconds <= 0.0)
            throw UsageError("--seconds needs a duration above 0");
    }

    CompareResult result;
    result.pathA = args.positionals[0];
    result.pathB = args.positionals[1];
    // A is finished before B is opened, and both get the same mode and limit. Nothing goes to
    // stdout until both have succeeded, so an exception from either leaves no partial report
    // there.
    const AnalysisSnapshot a = analyzeWhole(result.pathA, mode, seconds, result.loudnessA);
    const AnalysisSnapshot b = analyzeWhole(result.pathB, mode, seconds, result.loudnessB);
    result.comparison = compareSnapshots(a, b);
    // The temporary string lives until the end of this statement, so its c_str() pointer is still
    // valid while fputs reads it.
    std::fputs(args.has("json") ? compareJson(result).c_str() : compareText(result).c_str(),
               stdout);
    return kExitOk;
}

} // namespace

Command compareCommand()
{
    return {"compare",
            "A.wav B.wav [--mode 1|2] [--seconds N] [--json]",
            "two WAV files analysed alike: what differs, figure by figure and band by band",
            {{"mode", "1|2",
              "loudness weighting for both: 1 mono, 2 stereo (default: each file's channels)"},
             {"seconds", "N", "analyse only the first N seconds of each file (above 0)"},
             {"json", nullptr,
              "print one JSON object: both snapshots with their delivery figures (\"loudness\"), "
              "the differences (B minus A) and the levelled spectrum"}},
            runCompare,
            "Both files are analysed whole, as analyze does without --live. Differences are B\n"
            "minus A. For the spectrum B is levelled to A's RMS first, as the editor levels a\n"
            "reference: a copy of A at another gain shows only its RMS and loudness changed.\n"
            "Both get the delivery figures of analyze (integrated loudness, loudness range,\n"
            "short-term and momentary maxima, true and sample peaks, PLR) side by side.\n"};
}

} // namespace velmora::tool
