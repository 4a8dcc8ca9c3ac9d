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
        readReferenceWav(path);
    }
    catch (const WavError& error)
    {
        return describeWavError(error, path);
    }
    return "(" + path + ": refused by the plug-in)";
}

// Several files or a folder: each analysed whole and directly, several at a time, and each
// reported as soon as it and every file before it are done.
int runMixCheck(const ParsedArgs& args)
{
    for (const char* single : {"live", "block", "reference", "from"})
        if (args.has(single))
            throw UsageError(std::string("--") + single +
                             " applies to one file; several files or a folder are analysed "
                             "whole and directly");
    BatchOptions options;
    options.mode = int(args.getInteger("mode", 0, 1, 2));
    if (args.has("seconds"))
    {
        options.seconds = args.getNumber("seconds", 0.0);
        if (options.seconds <= 0.0)
            throw UsageError("--seconds needs a duration above 0");
    }
    options.role = roleOption(args);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    options.jobs = unsigned(args.getInteger("jobs", long(cores), 1, 256));
    MixCheckResult result;
    result.role = options.role;
    result.language = parseLanguage(args.get("lang"));
    const bool json = args.has("json");

    const std::vector<std::string> paths = collectInputFiles(args.positionals);
    if (paths.empty())
        throw CommandError(args.positionals.size() == 1
                               ? "no WAV file found in " + args.positionals.front()
                               : "no WAV file found in the folders given");
    size_t pathWidth = 0;
    for (const std::string& path : paths)
        if (path.size() <= kWidestPathColumn)
            pathWidth = std::max(pathWidth, path.size());

    bool folder = false;
    for (const std::string& argument : args.positionals)
        folder = folder || isFolderArgument(argument);
    ProgressBar progress(totalBytes(paths), folder || anyLongerThan(paths, kProgressAfterSeconds));
    result.records = analyzeFiles(
        paths, options,
        [&](const FileRecord& record)
        {
            if (!json)
            {
                std::fputs(mixCheckLine(record, pathWidth, result.language).c_str(), stdout);
                std::fflush(stdout);
            }
        },
        progress);

    for (const FileRecord& record : result.records)
    {
        result.refused += record.refused() ? 1 : 0;
        result.high += record.hasHighFinding() ? 1 : 0;
    }
    result.status = result.refused > 0 ? kExitRefused
                    : result.high > 0  ? kExitHighFinding
                                       : kExitOk;
    if (json)
        std::fputs(mixCheckJson(result).c_str(), stdout);
    std::fputs(mixCheckSummary(result).c_str(), stderr);
    return result.status;
}

bool isMixCheck(const ParsedArgs& args)
{
    return args.positionals.size() > 1 ||
           (args.positionals.size() == 1 && isFolderArgument(args.positionals[0]));
}

// What the command line asks of one file.
struct Request
{
    std::string path;
    bool live = false;
    int mode = 0; // loudness weighting: 1 mono, 2 stereo, 0 as many as the file has channels
    double seconds = -1.0; // analyse at most this much; below 0 for all of it
    double fromSeconds = 0.0;
    uint32_t block = 512;
    std::string reference; // --live: the reference to import; empty for none
    int role = 0;
    Language language = Language::Plugin;
};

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
    r.mode = int(args.getInteger("mode", 0, 1, 2));
    if (args.has("seconds"))
    {
        r.seconds = args.getNumber("seconds", 0.0);
        if (r.seconds <= 0.0)
            throw UsageError("--seconds needs a duration above 0");
    }
    r.fromSeconds = args.getNumber("from", 0.0);
    r.block = static_cast<uint32_t>(args.getInteger("block", 512, 1, 8192));
    r.role = roleOption(args);
    r.language = parseLanguage(args.get("lang"));
    r.reference = args.get("reference");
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
    result.fromSeconds = double(result.firstFrame) / stream->sampleRate();
    if (request.live)
    {
        result.analysis = runLiveAnalysis(liveWindow(*stream, request.path, result.firstFrame),
                                          request.block, request.reference, request.role);
    }
    else
    {
        uint64_t frames = stream->frames();
        if (request.seconds > 0.0)
            frames = uint64_t(
                std::min(double(frames), std::floor(request.seconds * stream->sampleRate())));
        const int mode = request.mode != 0 ? request.mode : int(stream->channels());
        ProgressBar progress(frames, double(frames) > kProgressAfterSeconds * stream->sampleRate());
        result.analysis.live =
            analyzeStream(*stream, request.path, mode, result.firstFrame, frames, &progress);
        progress.finish();
    }

    std::array<float, kParameterCount> parameters = defaultParameterValues();
    parameters[kParamRole] = static_cast<float>(request.role);
    ToolEditor editor(result.analysis.live, parameters);
    editor.workflow().suggestFixes();
    result.editor = editor.state();

    // The editor's status line for the reference, from the state it would hold.
    EditorState shown;
    shown.liveSnapshot = result.analysis.live;
    shown.referenceSnapshot = result.analysis.reference;
    shown.referenceStatus = result.analysis.referenceStatus;
    result.referenceStatusText = referenceStatusText(shown);
    if (result.referenceFailed())
        result.referenceError = referenceFailure(request.reference);
    return result;
}

int runAnalyze(const ParsedArgs& args)
{
    if (isMixCheck(args))
        return runMixCheck(args);
    const AnalyzeResult result = analyze(parseRequest(args));
    std::fputs(args.has("json") ? analyzeJson(result).c_str() : analyzeText(result).c_str(),
               stdout);
    if (result.referenceFailed())
    {
        std::fprintf(stderr, "velmora analyze: the reference was refused: %s\n",
                     result.referenceError.c_str());
        return kExitRefused;
    }
    return kExitOk;
}

} // namespace

Command analyzeCommand()
{
    return {
        "analyze",
        "FILE.wav [--mode 1|2] [--from SECONDS] [--seconds N] [--live [--block N] "
        "[--reference REF.wav]] [--role NAME] [--lang en] [--json]\n"
        "       velmora analyze FILE.wav|FOLDER... [--jobs N] [--mode 1|2] [--seconds N] "
        "[--role NAME] [--lang en] [--json]",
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
        "Several files, or a folder (every .wav file beneath it, in any case; a name ending\n"
        "in .wav always names a file): each file is analysed whole and directly, several at\n"
        "once, and gets one line: path, seconds, LUFS-I, sample peak, whether the analysis is\n"
        "reliable, and the titles of its findings, a High-confidence one marked (ALTA). A file\n"
        "that cannot be read gets the reader's message instead, and the run goes on. A folder,\n"
        "or a file over 30 s, shows a progress bar with the time left on stderr when stderr is\n"
        "a terminal. --live, --block, --reference and --from apply to one file only.\n"
        "Exit status of such a run: 0 every file read and no finding of high confidence (ALTA:\n"
        "ESTEREO, BALANCE L/R, PICOS); 3 every file read and at least one such finding; 1 a\n"
        "file could not be read (whatever the others showed).\n"};
}

} // namespace velmora::tool
