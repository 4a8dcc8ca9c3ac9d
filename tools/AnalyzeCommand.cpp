// velmora analyze: the analysis snapshot of a WAV file and the diagnosis the editor would make
// of it. Directly, the file is analysed as a reference is (the whole file or its first seconds,
// with a chosen loudness mode); with --live it is played through the plug-in as a host plays it.
#include "Command.hpp"
#include "DiagnosisReport.hpp"
#include "LiveSession.hpp"
#include "SnapshotReport.hpp"
#include "TrackPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora::tool
{

namespace
{

int roleOption(const ParsedArgs& args)
{
    if (!args.has("role"))
        return 0;
    const int role = findProgram(args.get("role"));
    if (role < 0)
        throw UsageError("unknown role '" + args.get("role") + "' (a program name or 0..5)");
    return role;
}

int runAnalyze(const ParsedArgs& args)
{
    if (args.positionals.size() != 1)
        throw UsageError("analyze takes one WAV file");
    const bool live = args.has("live");
    if (live && (args.has("mode") || args.has("seconds")))
        throw UsageError("--mode and --seconds apply to the direct analysis, not to --live");
    if (!live && (args.has("reference") || args.has("block")))
        throw UsageError("--reference and --block need --live");
    // 0 stands for "as many channels as the file has".
    const int requestedMode = int(args.getInteger("mode", 0, 1, 2));
    double seconds = -1.0;
    if (args.has("seconds"))
    {
        seconds = args.getNumber("seconds", 0.0);
        if (seconds < 0.0)
            throw UsageError("--seconds needs a duration of 0 or more");
    }
    const uint32_t block = static_cast<uint32_t>(args.getInteger("block", 512, 1, 8192));
    const int role = roleOption(args);

    const ReferenceTrack track = loadTrack(args.positionals.front());

    LiveResult result;
    if (live)
    {
        result = runLiveAnalysis(track, block, args.get("reference"), role);
    }
    else
    {
        size_t frames = track.frames();
        if (seconds >= 0.0)
            frames = size_t(std::min(double(frames), std::floor(seconds * track.sampleRate)));
        const int mode = requestedMode != 0 ? requestedMode : int(track.channels);
        result.live = analyzeTrack(track, mode, frames);
    }

    std::array<float, kParameterCount> parameters = defaultParameterValues();
    parameters[kParamRole] = static_cast<float>(role);
    ToolEditor editor(result.live, parameters);
    editor.workflow().suggestFixes();

    if (args.has("json"))
    {
        JsonWriter json;
        json.beginObject();
        writeSnapshotFields(json, result.live);
        if (live)
        {
            json.key("lostFrames").value(result.lostFrames);
            json.key("framesPlayed").value(static_cast<int64_t>(result.framesPlayed));
        }
        if (result.hasReference)
        {
            json.key("referenceStatus").value(result.referenceStatus);
            json.key("reference").beginObject();
            writeSnapshotFields(json, result.reference);
            json.endObject();
        }
        json.key("role").value(role);
        writeDiagnosisJson(json, editor.state());
        json.endObject();
        std::fputs(json.str().c_str(), stdout);
        return 0;
    }

    std::string report = snapshotText(result.live);
    if (live)
        report += "live: " + std::to_string(result.framesPlayed) + " frames played, " +
                  std::to_string(result.lostFrames) + " lost\n";
    if (result.hasReference)
        report += "\nreference (status " + std::to_string(result.referenceStatus) + "):\n" +
                  snapshotText(result.reference);
    report += "\nrole " + std::string(kProgramNames[role]) + "\n" + diagnosisText(editor.state());
    std::fputs(report.c_str(), stdout);
    return 0;
}

} // namespace

Command analyzeCommand()
{
    return {"analyze",
            "FILE.wav [--mode 1|2] [--seconds N] [--live [--block N] [--reference REF.wav]] "
            "[--role NAME] [--json]",
            "the analysis snapshot of a WAV file and the findings and proposals it leads to",
            {{"mode", "1|2", "loudness weighting: 1 mono, 2 stereo (default: the file's channels)"},
             {"seconds", "N", "analyse only the first N seconds"},
             {"live", nullptr, "play the file through the plug-in and read its live analysis"},
             {"block", "N", "with --live: frames per host block, 1..8192 (default 512)"},
             {"reference", "REF.wav", "with --live: import this file as the reference first"},
             {"role", "NAME", "the working context for the findings (program name or 0..5)"},
             {"json", nullptr, "print one JSON object keyed by the snapshot's field names"}},
            runAnalyze};
}

} // namespace velmora::tool
