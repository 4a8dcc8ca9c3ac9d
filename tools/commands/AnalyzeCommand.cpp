// velmora analyze: the analysis snapshot of a WAV file and the diagnosis the editor would make
// of it. Directly, the file is analysed as a reference is (the whole file or a stretch of it,
// with a chosen loudness mode); with --live it is played through the plug-in as a host plays it.
#include "AnalyzeReport.hpp"
#include "BatchAnalysis.hpp"
#include "Command.hpp"
#include "EditorFrame.hpp"
#include "InputFile.hpp"
#include "LiveSession.hpp"
#include "ToolEditor.hpp"
#include "TrackPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace velmora::tool
{

namespace
{

// Without --role the result is 0, the first program. A name in any case or an index is accepted,
// since findProgram does the lookup.
int roleOption(const ParsedArgs& args)
{
    if (!args.has("role"))
        return 0;
    const int role = findProgram(args.get("role"));
    if (role < 0)
        throw UsageError("unknown role '" + args.get("role") + "' (a program name or 0..5)");
    return role;
}

// Why the plug-in refused the reference, found by reading it again the way the plug-in does.
std::string referenceFailure(const std::string& path)
{
    try
    {
        // The audio is discarded; only the exception matters, because it carries the reason.
        readReferenceWav(path);
    }
    catch (const WavError& error)
    {
        return describeWavError(error, path);
    }
    // This is reached when the reader accepts the file although the plug-in did not, so no closer
    // reason is known.
    return "(" + path + ": refused by the plug-in)";
}

// Several files or a folder: each analysed whole and directly, several at a time, and each
// reported as soon as it and every file before it are done.
int runMixCheck(const ParsedArgs& args)
{
    // These options are refused before any file is opened. --mode and --seconds stay allowed, as
    // they apply equally to each file.
    for (const char* single : {"live", "block", "reference", "from"})
        if (args.has(single))
            throw UsageError(std::string("--") + single +
                             " applies to one file; several files or a folder are analysed "
                             "whole and directly");
    BatchOptions options;
    options.mode = int(args.getInteger("mode", 0, 1, 2));
    if (args.has("seconds"))
    {
        // The option is tested with has first, so an explicit 0 is an error while a missing option
        // leaves the field at its default, which analyzeOne takes as the whole file if it is not
        // above 0.
        options.seconds = args.getNumber("seconds", 0.0);
        if (options.seconds <= 0.0)
            throw UsageError("--seconds needs a duration above 0");
    }
    options.role = roleOption(args);
    // hardware_concurrency may return 0 when the count is unknown; one job is then the default.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    options.jobs = unsigned(args.getInteger("jobs", long(cores), 1, 256));
    options.targets = parseDeliveryTargets(args);
    MixCheckResult result;
    result.checked = options.targets.any();
    result.role = options.role;
    result.language = parseLanguage(args.get("lang"));
    const bool json = args.has("json");

    // File arguments are passed through without a check, so the list is empty only if each
    // argument was a folder without WAV files.
    const std::vector<std::string> paths = collectInputFiles(args.positionals);
    if (paths.empty())
        throw CommandError(args.positionals.size() == 1
                               ? "no WAV file found in " + args.positionals.front()
                               : "no WAV file found in the folders given");
    // The path column is as wide as the longest path within the limit; longer ones are ignored so
    // that a single deep path does not push every line apart. If the limit were 60, paths of 20,
    // 35 and 90 characters would give 35.
    size_t pathWidth = 0;
    for (const std::string& path : paths)
        if (path.size() <= kWidestPathColumn)
            pathWidth = std::max(pathWidth, path.size());

    bool folder = false;
    for (const std::string& argument : args.positionals)
        folder = folder || isFolderArgument(argument);
    // Progress counts bytes, the unit analyzeFiles reports. The files are opened to learn their
    // length only when no folder was given, because || stops at the first true operand.
    ProgressBar progress(totalBytes(paths), folder || anyLongerThan(paths, kProgressAfterSeconds));
    result.records = analyzeFiles(
        paths, options,
        [&](const FileRecord& record)
        {
            // JSON is one object over all files, so nothing is printed until the run ends. Text
            // lines are flushed one by one so that they appear at once even through a pipe.
            if (!json)
            {
                std::fputs(mixCheckLine(record, pathWidth, result.language, result.checked).c_str(),
                           stdout);
                std::fflush(stdout);
            }
        },
        progress);

    // The counts are independent: one file can add to both high and missed.
    for (const FileRecord& record : result.records)
    {
        result.refused += record.refused() ? 1 : 0;
        result.high += record.hasHighFinding() ? 1 : 0;
        result.missed += record.missedRequirement() ? 1 : 0;
    }
    // The order ranks the outcomes. With one refused file and two missed requirements the status
    // is kExitRefused, since the run could not judge everything.
    result.status = result.refused > 0  ? kExitRefused
                    : result.missed > 0 ? kExitRequirementMissed
                    : result.high > 0   ? kExitHighFinding
                                        : kExitOk;
    if (json)
        std::fputs(mixCheckJson(result).c_str(), stdout);
    // The summary goes to stderr, which leaves stdout with only the JSON or the lines per file.
    std::fputs(mixCheckSummary(result).c_str(), stderr);
    return result.status;
}

// With no argument at all this is false, and parseRequest then reports the usage error.
bool isMixCheck(const ParsedArgs& args)
{
    return args.positionals.size() > 1 ||
           (args.positionals.size() == 1 && isFolderArgument(args.positionals[0]));
}

// What the command line asks of one file.
struct Request
{
    std::string path;
    // Chooses the branch in analyze and decides which options parseRequest accepts.
    bool live = false;
    int mode = 0; // loudness weighting: 1 mono, 2 stereo, 0 as many as the file has channels
    double seconds = -1.0; // analyse at most this much; below 0 for all of it
    double fromSeconds = 0.0;
    // Frames per host block, used only with live.
    uint32_t block = 512;
    std::string reference; // --live: the reference to import; empty for none
    int role = 0;
    Language language = Language::Plugin;
    DeliveryTargets targets;
};

// Turns the arguments into a checked Request, so analyze need not look for options that contradict
// each other. Conflicts are reported as errors instead of one option being silently ignored.
Request parseRequest(const ParsedArgs& args)
{
    if (args.positionals.size() != 1)
        throw UsageError("analyze takes a WAV file, several, or a folder");
    Request r;
    r.path = args.positionals.front();
    r.live = args.has("live");
    if (r.live && (args.has("mode") || args.has("seconds")))
        throw UsageError("--mode and --seconds apply to the direct analysis, not to --live");
    if (!r.live && (args.has("reference") || args.has("block")))
        throw UsageError("--reference and --block need --live");
    // The default 0 lies outside the accepted range 1..2, so it can only mean that the option was
    // not given.
    r.mode = int(args.getInteger("mode", 0, 1, 2));
    if (args.has("seconds"))
    {
        r.seconds = args.getNumber("seconds", 0.0);
        if (r.seconds <= 0.0)
            throw UsageError("--seconds needs a duration above 0");
    }
    // Unlike --seconds, this works in both modes; analyze turns it into a frame once the file's
    // rate is known.
    r.fromSeconds = args.getNumber("from", 0.0);
    r.block = static_cast<uint32_t>(args.getInteger("block", 512, 1, 8192));
    r.role = roleOption(args);
    r.language = parseLanguage(args.get("lang"));
    r.reference = args.get("reference");
    r.targets = parseDeliveryTargets(args);
    return r;
}

// The file analysed directly or through the plug-in, and diagnosed as the editor would.
AnalyzeResult analyze(const Request& request)
{
    AnalyzeResult result;
    result.path = request.path;
    result.live = request.live;
    result.role = request.role;
    result.language = request.language;

    const std::unique_ptr<WavStream> stream = openInput(request.path);
    result.firstFrame = startFrame(*stream, request.fromSeconds);
    // The start is computed back from the frame, so the report names the point really used: frame
    // 72000 at 48000 Hz is 1.5 s.
    result.fromSeconds = double(result.firstFrame) / stream->sampleRate();
    if (request.live)
    {
        // The plug-in gets its own window of the file, while the loudness figures come from a
        // separate pass over the stream below.
        result.analysis = runLiveAnalysis(liveWindow(*stream, request.path, result.firstFrame),
                                          request.block, request.reference, request.role);
        // The live analysis hears at most 12 s; delivery is measured to the end of the file.
        const int mode = request.mode != 0 ? request.mode : int(stream->channels());
        // What remains after the start is measured: from frame 48000 of 480000 that is 432000. The
        // subtraction is unsigned, so the start must not lie beyond the end.
        const uint64_t frames = stream->frames() - result.firstFrame;
        ProgressBar progress(frames, double(frames) > kProgressAfterSeconds * stream->sampleRate());
        result.loudness =
            measureStream(*stream, request.path, mode, result.firstFrame, frames, &progress);
        progress.finish();
    }
    else
    {
        uint64_t frames = stream->frames();
        // The limit is rounded down to whole frames, so 2.5 s at 44100 Hz is 110250. Taking the
        // minimum as double, before the conversion, keeps a huge --seconds from overflowing the
        // integer.
        if (request.seconds > 0.0)
            frames = uint64_t(
                std::min(double(frames), std::floor(request.seconds * stream->sampleRate())));
        const int mode = request.mode != 0 ? request.mode : int(stream->channels());
        ProgressBar progress(frames, double(frames) > kProgressAfterSeconds * stream->sampleRate());
        // One call fills both the snapshot and the loudness figures, so they describe the same
        // stretch.
        result.analysis.live = analyzeStream(*stream, request.path, mode, result.firstFrame, frames,
                                             &progress, &result.loudness);
        progress.finish();
    }
    result.checked = request.targets.any();
    // Both branches have filled result.loudness by now, so the verdicts do not depend on the mode.
    result.verdicts = judge(result.loudness, request.targets);

    // There is no plug-in state to read here, so the findings start from the default parameters
    // with only the role replaced.
    std::array<float, kParameterCount> parameters = defaultParameterValues();
    parameters[kParamRole] = static_cast<float>(request.role);
    ToolEditor editor(result.analysis.live, parameters);
    // suggestFixes has to run before the state is taken, because the report shows the findings and
    // proposals it leaves there.
    editor.workflow().suggestFixes();
    result.editor = editor.state();

    // The editor's status line for the reference, from the state it would hold.
    EditorState shown;
    shown.liveSnapshot = result.analysis.live;
    shown.referenceSnapshot = result.analysis.reference;
    shown.referenceStatus = result.analysis.referenceStatus;
    result.referenceStatusText = referenceStatusText(shown);
    // The reference is read a second time only after a failure, to find the message.
    if (result.referenceFailed())
        result.referenceError = referenceFailure(request.reference);
    return result;
}

int runAnalyze(const ParsedArgs& args)
{
    // This test must come first, because parseRequest refuses anything but a single argument.
    if (isMixCheck(args))
        return runMixCheck(args);
    const AnalyzeResult result = analyze(parseRequest(args));
    // The report is printed even if the reference was refused, as the file's own analysis still
    // stands. The temporary string lives until fputs returns, so its c_str stays valid.
    std::fputs(args.has("json") ? analyzeJson(result).c_str() : analyzeText(result).c_str(),
               stdout);
    if (result.referenceFailed())
    {
        // A refused reference decides the status before the verdicts are looked at, so a missed
        // requirement does not show in it.
        std::fprintf(stderr, "velmora analyze: the reference was refused: %s\n",
                     result.referenceError.c_str());
        return kExitRefused;
    }
    return allMet(result.verdicts) ? kExitOk : kExitRequirementMissed;
}

} // namespace

// Both usage forms lead to runAnalyze, which tells them apart by the arguments. The ranges,
// defaults and exit statuses in these texts are written out by hand, so a change in parseRequest,
// runMixCheck or the exit constants has to be repeated here.
Command analyzeCommand()
{
    return {
        "analyze",
        "FILE.wav [--mode 1|2] [--from SECONDS] [--seconds N] [--live [--block N] "
        "[--reference REF.wav]] [--target LUFS[/DBTP]] [--max-true-peak DBTP] [--max-range LU] "
        "[--role NAME] [--lang en] [--json]\n"
        "       velmora analyze FILE.wav|FOLDER... [--jobs N] [--mode 1|2] [--seconds N] "
        "[--target LUFS[/DBTP]] [--max-true-peak DBTP] [--max-range LU] [--role NAME] "
        "[--lang en] [--json]",
        "the analysis snapshot of a WAV file and the findings and proposals it leads to",
        {{"mode", "1|2", "loudness weighting: 1 mono, 2 stereo (default: the file's channels)"},
         {"target", "LUFS[/DBTP]",
          "check integrated loudness against a target (within 1 LU) and, with /DBTP, the true "
          "peak after a normaliser's gain against a ceiling: -14/-1, -16/-1, -23/-1 (EBU R 128), "
          "-24/-2 (ATSC A/85)"},
         {"max-true-peak", "DBTP", "check the true peak as the file stands against a ceiling"},
         {"max-range", "LU", "check the loudness range against a largest value"},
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
         {"json", nullptr,
          "print one JSON object keyed by the snapshot's field names; over several files, "
          "one object with a record per file under \"files\""},
         {"jobs", "N",
          "over several files: analyse N files at once, 1..256 (default: one per core)"}},
        runAnalyze,
        "labels in the report:\n"
        "  [x] / [ ]   a proposal SUGGEST FIXES preselects (high confidence) / offers unchosen\n"
        "  ALTA        high confidence: the measurement alone supports the finding (HIGH)\n"
        "  REVISAR     review: a hint that needs your judgement (REVIEW)\n"
        "  OIR         listen: the finding has a frequency region to audition first (LISTEN)\n"
        "  -           a band that owns no transform bin at the file's rate: never measured\n"
        "              (the JSON keeps its -150 dB and marks it in bandHasBins)\n"
        "The reference's status: 2 ready, 3 too little audio, 4 failed (exit status 1).\n"
        "\n"
        "Delivery figures, over the whole file or --from/--seconds (with --live, from --from\n"
        "to the end): integrated loudness (ITU-R BS.1770, the snapshot's own), loudness range\n"
        "(EBU Tech 3342, short-term values every 100 ms), the largest short-term (3 s, every\n"
        "100 ms) and momentary (400 ms, every 10 ms) loudness, true peak (oversampled four\n"
        "times below 96 kHz, twice from it), sample peak and PLR (true peak minus integrated\n"
        "loudness); in the JSON under \"loudness\". Each requirement given gets a verdict,\n"
        "met or MISSED, with the gain a loudness normaliser would apply to reach the target\n"
        "and the true peak after it; in the JSON under \"requirements\". A missed requirement\n"
        "gives exit status 4, for one file as for many.\n"
        "\n"
        "Several files, or a folder (every .wav file beneath it, in any case; a name ending\n"
        "in .wav always names a file): each file is analysed whole and directly, several at\n"
        "once, and gets one line: path, seconds, LUFS-I, loudness range, true peak, sample\n"
        "peak, whether the analysis is reliable, and the titles of its findings, a\n"
        "High-confidence one marked (ALTA), with a line per verdict under it. A file\n"
        "that cannot be read gets the reader's message instead, and the run goes on. A folder,\n"
        "or a file over 30 s, shows a progress bar with the time left on stderr when stderr is\n"
        "a terminal. --live, --block, --reference and --from apply to one file only.\n"
        "Exit status of such a run: 0 every file read and no finding of high confidence (ALTA:\n"
        "ESTEREO, BALANCE L/R, PICOS); 3 every file read and at least one such finding; 4\n"
        "every file read and at least one missing a requirement (whatever the findings); 1 a\n"
        "file could not be read (whatever the others showed).\n"};
}

} // namespace velmora::tool
