// velmora analyze: the analysis snapshot of a WAV file and the diagnosis the editor would make
// of it. Directly, the file is analysed as a reference is (the whole file or a stretch of it,
// with a chosen loudness mode); with --live it is played through the plug-in as a host plays it.
#include "BatchAnalysis.hpp"
#include "Command.hpp"
#include "DiagnosisReport.hpp"
#include "ToolEditor.hpp"
#include "EditorFrame.hpp"
#include "InputFile.hpp"
#include "LiveSession.hpp"
#include "SnapshotReport.hpp"
#include "TrackPlayer.hpp"
#include "Version.hpp"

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
    return "";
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

// Paths longer than this are not padded to a common width.
constexpr size_t kWidestPathColumn = 60;

std::string findingTitles(const FileRecord& record, Language language)
{
    const DiagnosisResult& d = record.editor.diagnosis;
    std::string titles;
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const Finding& f = d.findings[row];
        titles += (row == 0 ? "" : ", ") + inLanguage(f.title, language);
        if (f.confidence == Confidence::High)
            titles += " (" + inLanguage("ALTA", language) + ")";
    }
    return titles;
}

std::string recordLine(const FileRecord& record, size_t pathWidth, Language language)
{
    std::string line = record.path;
    if (line.size() < pathWidth)
        line.append(pathWidth - line.size(), ' ');
    if (record.refused())
        return line + "  refused: " + record.error + "\n";
    const AnalysisSnapshot& s = record.snapshot;
    char figures[160];
    std::snprintf(figures, sizeof figures, "  %8.3f s  LUFS-I %7.2f  peak %+7.2f dBFS  %-12s  ",
                  double(s.seconds), double(s.integratedLufs), double(s.samplePeakDbfs),
                  s.reliable ? "reliable" : "not reliable");
    return line + figures + findingTitles(record, language) + "\n";
}

void writeRecordJson(JsonWriter& json, const FileRecord& record, Language language)
{
    json.beginObject();
    json.key("file").value(record.path);
    json.key("refused").value(record.refused());
    if (record.refused())
    {
        json.key("error").value(record.error);
        json.endObject();
        return;
    }
    writeSnapshotFields(json, record.snapshot);
    writeDiagnosisJson(json, record.editor, language);
    json.key("highConfidence").value(record.hasHighFinding());
    json.endObject();
}

// Several files or a folder: one line or one JSON record per file, analysed in parallel.
int runAnalyzeBatch(const ParsedArgs& args)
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
    const Language language = parseLanguage(args.get("lang"));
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
    const std::vector<FileRecord> records = analyzeFiles(
        paths, options,
        [&](const FileRecord& record)
        {
            if (!json)
            {
                std::fputs(recordLine(record, pathWidth, language).c_str(), stdout);
                std::fflush(stdout);
            }
        },
        progress);

    size_t refused = 0;
    size_t high = 0;
    for (const FileRecord& record : records)
    {
        refused += record.refused() ? 1 : 0;
        high += record.hasHighFinding() ? 1 : 0;
    }
    const int status = refused > 0 ? kExitRefused : high > 0 ? kExitHighFinding : kExitOk;
    if (json)
    {
        JsonWriter out;
        out.beginObject();
        out.key("files").beginArray();
        for (const FileRecord& record : records)
            writeRecordJson(out, record, language);
        out.endArray();
        out.key("fileCount").value(int64_t(records.size()));
        out.key("refusedCount").value(int64_t(refused));
        out.key("highConfidenceCount").value(int64_t(high));
        out.key("exitStatus").value(status);
        out.key("role").value(options.role);
        out.key("roleName").value(kProgramNames[options.role]);
        out.key("version").value(kVersionText);
        out.endObject();
        std::fputs(out.str().c_str(), stdout);
    }
    std::fprintf(stderr,
                 "velmora analyze: %llu file(s), %llu refused, %llu with a high-confidence "
                 "finding\n",
                 static_cast<unsigned long long>(records.size()),
                 static_cast<unsigned long long>(refused), static_cast<unsigned long long>(high));
    return status;
}

bool isBatch(const ParsedArgs& args)
{
    return args.positionals.size() > 1 ||
           (args.positionals.size() == 1 && isFolderArgument(args.positionals[0]));
}

int runAnalyze(const ParsedArgs& args)
{
    if (isBatch(args))
        return runAnalyzeBatch(args);
    if (args.positionals.size() != 1)
        throw UsageError("analyze takes a WAV file, several, or a folder");
    const std::string path = args.positionals.front();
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
        if (seconds <= 0.0)
            throw UsageError("--seconds needs a duration above 0");
    }
    const double fromSeconds = args.getNumber("from", 0.0);
    const uint32_t block = static_cast<uint32_t>(args.getInteger("block", 512, 1, 8192));
    const int role = roleOption(args);
    const Language language = parseLanguage(args.get("lang"));

    const std::unique_ptr<WavStream> stream = openInput(path);
    const uint64_t first = startFrame(*stream, fromSeconds);

    LiveResult result;
    if (live)
    {
        result =
            runLiveAnalysis(liveWindow(*stream, path, first), block, args.get("reference"), role);
    }
    else
    {
        uint64_t frames = stream->frames();
        if (seconds > 0.0)
            frames = uint64_t(std::min(double(frames), std::floor(seconds * stream->sampleRate())));
        const int mode = requestedMode != 0 ? requestedMode : int(stream->channels());
        ProgressBar progress(frames, double(frames) > kProgressAfterSeconds * stream->sampleRate());
        result.live = analyzeStream(*stream, path, mode, first, frames, &progress);
        progress.finish();
    }

    std::array<float, kParameterCount> parameters = defaultParameterValues();
    parameters[kParamRole] = static_cast<float>(role);
    ToolEditor editor(result.live, parameters);
    editor.workflow().suggestFixes();

    // The editor's status line for the reference, from the state it would hold.
    EditorState shown;
    shown.liveSnapshot = result.live;
    shown.referenceSnapshot = result.reference;
    shown.referenceStatus = result.referenceStatus;
    const bool sameRate = result.live.sampleRate == result.reference.sampleRate;
    const bool referenceFailed = result.hasReference && result.referenceStatus == kReferenceFailed;
    const bool referenceMeasured =
        result.hasReference && (result.referenceStatus == kReferenceReady ||
                                result.referenceStatus == kReferenceInsufficient);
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
            if (language == Language::English)
                json.key("referenceStatusTextEnglish")
                    .value(inLanguage(referenceStatusText(shown), language));
            json.key("referenceStatusMeaning")
                .value(statusMeaning(result.referenceStatus, sameRate));
            if (referenceFailed)
                json.key("referenceError").value(failure);
            if (referenceMeasured)
            {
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
    if (referenceFailed)
    {
        std::fprintf(stderr, "velmora analyze: the reference was refused: %s\n", failure.c_str());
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
