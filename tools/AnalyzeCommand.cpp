// velmora analyze: the analysis snapshot of a WAV file and the diagnosis the editor would make
// of it. Directly, the file is analysed as a reference is (the whole file or a stretch of it,
// with a chosen loudness mode); with --live it is played through the plug-in as a host plays it.
#include "AnalysisEngine.hpp"
#include "Command.hpp"
#include "DiagnosisReport.hpp"
#include "EditorFrame.hpp"
#include "InputFile.hpp"
#include "LiveSession.hpp"
#include "SnapshotReport.hpp"
#include "TrackPlayer.hpp"
#include "Version.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora::tool
{

namespace
{

// Without --role the result is 0, and a name that findProgram does not know (a negative index)
// ends in a usage error. The index that comes back is therefore never negative, which runAnalyze
// relies on when it stores it as the role parameter and looks it up in kProgramNames.
int roleOption(const ParsedArgs& args)
{
    if (!args.has("role"))
        return 0;
    const int role = findProgram(args.get("role"));
    if (role < 0)
        throw UsageError("unknown role '" + args.get("role") + "' (a program name or 0..5)");
    return role;
}

// The reference's status in plain words, beside the editor's own status line.
const char* statusMeaning(ReferenceStatus status, bool sameRate)
{
    switch (status)
    {
    case kReferenceNone:
        return "no reference";
    case kReferencePending:
        return "still importing";
    case kReferenceReady:
        return sameRate ? "ready"
                        : "ready, but at another sample rate than the mix: the editor does not "
                          "draw it over the spectrum";
    case kReferenceInsufficient:
        return "imported, but it holds less than 6 s of audio: too little to compare with";
    case kReferenceFailed:
        return "failed: the file could not be read as a usable WAV";
    }
    // Only a value that matches none of the cases gets here; the empty text can still be joined
    // into the report.
    return "";
}

// Why the plug-in refused the reference, found by reading it again the way the plug-in does.
std::string referenceFailure(const std::string& path)
{
    try
    {
        // What the reader returns is dropped, since only the WavError it may throw matters here.
        // Any other exception passes through to the caller.
        readReferenceWav(path);
    }
    catch (const WavError& error)
    {
        return describeWavError(error, path);
    }
    // The second reading went through, so there is no error to describe and only the refusal
    // itself can be told.
    return "(" + path + ": refused by the plug-in)";
}

// Options are checked before the file is opened, so a usage error costs no reading. The live and
// the direct route then fill the same LiveResult, and everything after that reports from it
// without analysing again. A refused reference still gets the full report and changes only the
// exit status.
int runAnalyze(const ParsedArgs& args)
{
    if (args.positionals.size() != 1)
        throw UsageError("analyze takes one WAV file");
    const std::string path = args.positionals.front();
    const bool live = args.has("live");
    // Options of the other route are refused rather than ignored, so nobody reads a result
    // believing that an option without effect had shaped it.
    if (live && (args.has("mode") || args.has("seconds")))
        throw UsageError("--mode and --seconds apply to the direct analysis, not to --live");
    if (!live && (args.has("reference") || args.has("block")))
        throw UsageError("--reference and --block need --live");
    // 0 stands for "as many channels as the file has".
    const int requestedMode = int(args.getInteger("mode", 0, 1, 2));
    // A negative value means that the option was not given. One that is given must be above 0, so
    // the later test for seconds > 0 tells the two apart.
    double seconds = -1.0;
    if (args.has("seconds"))
    {
        seconds = args.getNumber("seconds", 0.0);
        if (seconds <= 0.0)
            throw UsageError("--seconds needs a duration above 0");
    }
    const double fromSeconds = args.getNumber("from", 0.0);
    const uint32_t block = static_cast<uint32_t>(args.getInteger("block", 512, 1, 8192));
    const int role = roleOption(args);
    const Language language = parseLanguage(args.get("lang"));

    const std::unique_ptr<WavStream> stream = openInput(path);
    // The start is kept as a frame number, and both reports divide it by the rate again. They
    // print the position really used, which can differ from the --from value by less than the
    // option's own digits suggest.
    const uint64_t first = startFrame(*stream, fromSeconds);

    LiveResult result;
    if (live)
    {
        // Rounded up, so a limit that ends inside a frame keeps that frame. A limit of 12 s at
        // 48000 Hz comes to 576000 frames.
        const auto limit = static_cast<uint64_t>(
            std::ceil(AnalysisEngine::kLiveLimitSeconds * stream->sampleRate()));
        const ReferenceTrack window = readWindow(*stream, path, first, limit);
        result = runLiveAnalysis(window, block, args.get("reference"), role);
    }
    else
    {
        uint64_t frames = stream->frames();
        // The smaller value is taken while both are still doubles, because converting a huge
        // --seconds to an integer first would be undefined. The duration is cut to whole frames:
        // 2.5 s at 44100 Hz gives 110250, or the file's length if that is less.
        if (seconds > 0.0)
            frames = uint64_t(std::min(double(frames), std::floor(seconds * stream->sampleRate())));
        const int mode = requestedMode != 0 ? requestedMode : int(stream->channels());
        // Only the live snapshot is filled on this route; the other fields stay as LiveResult sets
        // them up.
        result.live = analyzeStream(*stream, path, mode, first, frames);
    }

    // Every parameter but the role stands at its default, so the proposals are those for an
    // untouched plug-in in that working context.
    std::array<float, kParameterCount> parameters = defaultParameterValues();
    parameters[kParamRole] = static_cast<float>(role);
    ToolEditor editor(result.live, parameters);
    // Has to run before the state is read below, since it sets the preselection that the report
    // shows as [x] and the JSON as "preselected".
    editor.workflow().suggestFixes();

    // The editor's status line for the reference, from the state it would hold.
    EditorState shown;
    // A second state is needed because the ToolEditor was given only the live snapshot and the
    // parameters, and knows nothing of the reference.
    shown.liveSnapshot = result.live;
    shown.referenceSnapshot = result.reference;
    shown.referenceStatus = result.referenceStatus;
    const bool sameRate = result.live.sampleRate == result.reference.sampleRate;
    const bool referenceFailed = result.hasReference && result.referenceStatus == kReferenceFailed;
    // Too little audio still counts as measured: the snapshot is printed, and the status beside it
    // says that it is no basis for a comparison.
    const bool referenceMeasured =
        result.hasReference && (result.referenceStatus == kReferenceReady ||
                                result.referenceStatus == kReferenceInsufficient);
    // The file is read again only after a failure, and the one text then serves the report and the
    // error stream.
    const std::string failure = referenceFailed ? referenceFailure(args.get("reference")) : "";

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
            json.key("referenceStatusText").value(referenceStatusText(shown));
            // English texts go under keys of their own, so the unsuffixed keys hold the same text
            // whatever --lang says.
            if (language == Language::English)
                json.key("referenceStatusTextEnglish")
                    .value(inLanguage(referenceStatusText(shown), language));
            json.key("referenceStatusMeaning")
                .value(statusMeaning(result.referenceStatus, sameRate));
            if (referenceFailed)
                json.key("referenceError").value(failure);
            if (referenceMeasured)
            {
                // The reference gets a nested object because its fields have the same names as
                // those of the live snapshot, which sit at the top level.
                json.key("reference").beginObject();
                writeSnapshotFields(json, result.reference);
                writeBandLayout(json, result.reference);
                json.endObject();
            }
        }
        json.key("role").value(role);
        writeDiagnosisJson(json, editor.state(), language);
        json.key("message").value(editor.state().message);
        if (language == Language::English)
            json.key("messageEnglish").value(inLanguage(editor.state().message.c_str(), language));
        json.key("roleName").value(kProgramNames[role]);
        json.key("file").value(path);
        json.key("fromSeconds").value(double(first) / stream->sampleRate());
        writeBandLayout(json, result.live);
        json.key("version").value(kVersionText);
        json.endObject();
        // Printed in one go after the object is closed, so an exception on the way leaves no
        // half-written JSON on stdout.
        std::fputs(json.str().c_str(), stdout);
    }
    else
    {
        std::string report = path + "\n";
        if (first > 0)
        {
            char from[64];
            std::snprintf(from, sizeof from, "from %.3f s\n", double(first) / stream->sampleRate());
            report += from;
        }
        report += snapshotText(result.live);
        if (live)
            report += "live: " + std::to_string(result.framesPlayed) + " frames played, " +
                      std::to_string(result.lostFrames) + " lost\n";
        if (result.hasReference)
        {
            report += "\nreference status " + std::to_string(result.referenceStatus) + " (" +
                      statusMeaning(result.referenceStatus, sameRate) + "): \"" +
                      inLanguage(referenceStatusText(shown), language) + "\"\n";
            if (referenceFailed)
                report += "  " + failure + "\n";
            if (referenceMeasured)
                report += snapshotText(result.reference);
        }
        report += "\nrole " + inLanguage(kProgramNames[role], language) + "\n" +
                  diagnosisText(editor.state(), language) +
                  "editor: " + inLanguage(editor.state().message.c_str(), language) + "\n";
        std::fputs(report.c_str(), stdout);
    }
    // This goes to stderr, after the report, so that stdout still holds nothing but the JSON or
    // the text.
    if (referenceFailed)
    {
        std::fprintf(stderr, "velmora analyze: the reference was refused: %s\n", failure.c_str());
        return kExitRefused;
    }
    return kExitOk;
}

} // namespace

// The option names in this table are the ones runAnalyze asks for by string, so a renamed option
// has to change in both places. An entry with a null value name, such as live or json, is a plain
// switch.
Command analyzeCommand()
{
    return {
        "analyze",
        "FILE.wav [--mode 1|2] [--from SECONDS] [--seconds N] [--live [--block N] "
        "[--reference REF.wav]] [--role NAME] [--lang en] [--json]",
        "the analysis snapshot of a WAV file and the findings and proposals it leads to",
        {{"mode", "1|2", "loudness weighting: 1 mono, 2 stereo (default: the file's channels)"},
         {"from", "SECONDS", "start here instead of at the beginning (with --live too)"},
         {"seconds", "N", "analyse only N seconds (above 0)"},
         {"live", nullptr,
          "play the file through the plug-in and read its live analysis (at most 12 s)"},
         {"block", "N", "with --live: frames per host block, 1..8192 (default 512)"},
         {"reference", "REF.wav", "with --live: import this file as the reference first"},
         {"role", "NAME", "the working context for the findings (program name or 0..5)"},
         {"lang", "en",
          "English for findings, proposals and status texts (default: the "
          "plug-in's own texts)"},
         {"json", nullptr, "print one JSON object keyed by the snapshot's field names"}},
        runAnalyze,
        "labels in the report:\n"
        "  [x] / [ ]   a proposal SUGGEST FIXES preselects (high confidence) / offers unchosen\n"
        "  ALTA        high confidence: the measurement alone supports the finding (HIGH)\n"
        "  REVISAR     review: a hint that needs your judgement (REVIEW)\n"
        "  OIR         listen: the finding has a frequency region to audition first (LISTEN)\n"
        "  -           a band that owns no transform bin at the file's rate: never measured\n"
        "              (the JSON keeps its -150 dB and marks it in bandHasBins)\n"
        "The reference's status: 2 ready, 3 too little audio, 4 failed (exit status 1).\n"};
}

} // namespace velmora::tool
