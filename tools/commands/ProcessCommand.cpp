// velmora process: renders a WAV file through the whole plug-in, as a host would play it.
#include "AnalysisEngine.hpp"
#include "Command.hpp"
#include "InputFile.hpp"
#include "OutputFile.hpp"
#include "Parameters.hpp"
#include "PluginHost.hpp"
#include "ProcessReport.hpp"
#include "Settings.hpp"
#include "ToolEditor.hpp"
#include "TrackPlayer.hpp"
#include "WavWriter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace velmora::tool
{

namespace
{

// What the command line asks of the plug-in, checked in full before any file is touched.
struct Request
{
    // Negative means no program was asked for, and process then leaves the plug-in's defaults in
    // place.
    int program = -1;
    std::vector<Setting> settings;
    bool autoFix = false;
    bool apply = false;
    std::vector<std::string> titles;
    bool hasFrom = false;
    double fromSeconds = 0.0;
    // The enum drives the writer and the text below goes into the result, so the two defaults must
    // name the same format.
    SampleFormat format = SampleFormat::Float32;
    std::string formatArgument = "f32";
    Language language = Language::Plugin;
    uint32_t block = 512;

    // correctionName() has a meaning only while this is true; with neither option set it would
    // still answer "apply".
    bool corrects() const { return autoFix || apply; }
    const char* correctionName() const { return autoFix ? "auto-fix" : "apply"; }
};

// Collects the options and throws UsageError on the first bad one. It opens no file, so whatever
// depends on the input, such as turning --from into a frame, waits for process.
Request parseRequest(const ParsedArgs& args)
{
    Request r;
    // The range check comes before the cast, so the conversion to uint32_t cannot lose anything.
    r.block = static_cast<uint32_t>(args.getInteger("block", 512, 1, 65536));
    r.autoFix = args.has("auto-fix");
    r.apply = args.has("apply");
    if (r.autoFix && r.apply)
        throw UsageError("--auto-fix and --apply exclude each other");
    if (r.apply)
        r.titles = splitList(args.get("apply"));
    if (args.has("from"))
    {
        if (!r.corrects())
            throw UsageError("--from chooses what --auto-fix or --apply listen to; the render "
                             "always covers the whole file");
        r.hasFrom = true;
        r.fromSeconds = args.getNumber("from", 0.0);
    }
    r.formatArgument = args.get("format", "f32");
    // Without --format the enum keeps its default, and only a format the user typed is parsed.
    if (args.has("format") && !parseSampleFormat(r.formatArgument, r.format))
        throw UsageError("--format takes f32, s24 or s16, got '" + r.formatArgument + "'");
    r.language = parseLanguage(args.get("lang"));
    if (args.has("program"))
    {
        r.program = findProgram(args.get("program"));
        if (r.program < 0)
        {
            // Builds the list for the message; the separator is left out while the list is still
            // empty.
            std::string names;
            for (const char* name : kProgramNames)
                names += std::string(names.empty() ? "" : ", ") + name;
            throw UsageError("unknown program '" + args.get("program") + "' (one of: " + names +
                             ")");
        }
    }
    // Command-line order is kept, so when one parameter is set twice the later value is applied
    // last.
    for (const std::string& assignment : args.getAll("set"))
        r.settings.push_back(parseSetting(assignment, false));
    return r;
}

// What correct() hands back: the changes as parameter index and new value, the editor's message,
// and the stretch of the file it listened to, in seconds.
struct Correction
{
    std::vector<std::pair<uint32_t, float>> changes;
    std::string message;
    double fromSeconds = 0.0;
    double toSeconds = 0.0;
};

// Analyses up to 12 s of the track from `first` on as the live analysis would, and lets the
// editor's auto-fix, or its apply with the chosen rows, decide the settings; they are set on the
// plug-in as the editor would commit them.
Correction correct(DISTRHO::PluginExporter& plugin, WavStream& stream, const std::string& path,
                   const Request& request, uint64_t first)
{
    // The limit in frames depends on the file's rate: 12 s at 48000 Hz is 576000 frames.
    const auto frames =
        static_cast<uint64_t>(AnalysisEngine::kLiveLimitSeconds * stream.sampleRate());
    const AnalysisSnapshot snapshot =
        analyzeStream(stream, path, stream.channels() == 1 ? 1 : 2, first, frames);
    // The editor starts from the values the plug-in holds now, so the program and the --set values
    // must be applied before this function is called.
    std::array<float, kParameterCount> parameters{};
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameters[i] = plugin.getParameterValue(i);

    ToolEditor editor(snapshot, parameters);
    if (request.autoFix)
        editor.workflow().autoFix();
    else
        editor.applyTitles(request.titles);
    // Copies the editor's decisions to the plug-in; the render uses the plug-in's values, not the
    // editor's.
    for (const auto& [index, value] : editor.changes())
        plugin.setParameterValue(index, value);

    Correction c;
    c.changes = editor.changes();
    c.message = editor.state().message;
    c.fromSeconds = double(first) / stream.sampleRate();
    // Stops at the end of the file: a 5 s input heard from the start reports 5 s, not 12.
    c.toSeconds = double(std::min(first + frames, stream.frames())) / stream.sampleRate();
    return c;
}

// Renders the input through a plug-in object set up as the request asks, into the output.
ProcessResult process(const std::string& inPath, const std::string& outPath, const Request& request)
{
    // Opened first because the rate, channel count and length found here decide the host's setup,
    // the size check and the output's header.
    const std::unique_ptr<WavStream> stream = openInput(inPath);
    ProcessResult result;
    result.input = inPath;
    result.output = outPath;
    result.channels = stream->channels();
    result.frames = stream->frames();
    result.sampleRate = stream->sampleRate();
    result.seconds = stream->seconds();
    result.format = request.format;
    result.formatArgument = request.formatArgument;
    result.program = request.program;
    result.language = request.language;
    const uint64_t first = request.hasFrom ? startFrame(*stream, request.fromSeconds) : 0;
    // The limit depends on the channel count and sample format, so a smaller format can make the
    // same input fit. Tested before the output is prepared or any audio is rendered.
    if (result.frames > WavWriter::maxFrames(result.channels, request.format))
        throw CommandError("the output would not fit in a WAV file (at most 4 GiB of audio): "
                           "choose a smaller --format or a shorter input");
    // Checked before the work starts, so a refused output costs nothing.
    OutputFile output(outPath, {inPath});

    // Runs at the file's own sample rate, and the block size given here is the one renderStream is
    // called with below.
    PluginHost host(stream->sampleRate(), request.block);
    DISTRHO::PluginExporter& plugin = host.exporter();
    if (result.channels == 1)
        host.plugin().ioChanged(1, 2);

    auto& sources = result.sources;
    // Records where each parameter's final value came from. Every later stage overwrites the mark
    // of an earlier one, so the marks must be updated in the same order as the plug-in's values.
    sources.fill(SettingSource::Default);
    if (request.program >= 0)
    {
        plugin.loadProgram(static_cast<uint32_t>(request.program));
        sources.fill(SettingSource::Program);
    }
    // Set before the correction as well, so that the analysis and the editor's proposals take the
    // user's values into account.
    for (const Setting& setting : request.settings)
    {
        plugin.setParameterValue(setting.index, setting.value);
        sources[setting.index] = SettingSource::Set;
    }
    if (request.corrects())
    {
        const Correction correction = correct(plugin, *stream, inPath, request, first);
        result.correction = request.correctionName();
        result.message = correction.message;
        result.changes = correction.changes;
        result.listenedFromSeconds = correction.fromSeconds;
        result.listenedToSeconds = correction.toSeconds;
        for (const auto& [index, value] : correction.changes)
            sources[index] = SettingSource::Correction;
        // What the user typed is applied last: it wins over the proposals.
        for (const Setting& setting : request.settings)
        {
            // Only a real disagreement is recorded: a proposal of 3 against a typed 2 is stored as
            // index, 3, 2, while equal values leave no override. The source still becomes Set in
            // both cases.
            for (const auto& [index, value] : correction.changes)
                if (index == setting.index && value != setting.value)
                {
                    result.overrides.push_back({index, value, setting.value});
                    break;
                }
            plugin.setParameterValue(setting.index, setting.value);
            sources[setting.index] = SettingSource::Set;
        }
    }
    // Program, settings and correction are all in place by now, so the first rendered block
    // already uses the final values.
    plugin.activate();

    WavWriter writer;
    // Writes to the temporary path, so outPath is not touched while the render is still running.
    writer.open(output.temporaryPath(), stream->sampleRate(), result.channels, request.format);
    ProgressBar progress(result.frames, stream->seconds() > kProgressAfterSeconds);
    const RenderPeaks peaks =
        renderStream(plugin, *stream, inPath, request.block, writer, progress);
    result.inputPeak = peaks.input;
    result.outputPeak = peaks.output;
    plugin.deactivate();
    try
    {
        // The last writes can still fail here. The error is worded again with outPath, because the
        // writer was given only the temporary name, which would mean nothing to the user.
        writer.finish();
    }
    catch (const std::exception& error)
    {
        throw CommandError("cannot write '" + outPath + "': " + error.what());
    }
    result.clipped = writer.clippedSamples();
    // Reached only once the writer has finished without an error; an exception before this point
    // skips the commit, and a partial render does not take the place of outPath.
    output.commit();
    // Read back after the render rather than copied from the request, so the report shows the
    // values the plug-in itself holds at the end, meters included.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        result.parameters[i] = plugin.getParameterValue(i);
    return result;
}

int runProcess(const ParsedArgs& args)
{
    if (args.positionals.size() != 2)
        throw UsageError("process needs IN.wav and OUT.wav");
    // The request is complete before process opens anything, so a usage error leaves the disk
    // alone.
    const Request request = parseRequest(args);
    for (const Setting& setting : request.settings)
        if (!setting.note.empty())
            std::fprintf(stderr, "velmora process: note: %s\n", setting.note.c_str());

    const ProcessResult result = process(args.positionals[0], args.positionals[1], request);
    std::fputs(processWarnings(result).c_str(), stderr);
    std::fputs(args.has("json") ? processJson(result).c_str() : processText(result).c_str(),
               stdout);
    return kExitOk;
}

} // namespace

// The option names must match the strings parseRequest and runProcess look up. A null argument
// marks a flag, and the trailing true on "set" is what lets it be repeated; any other option given
// twice is refused by parseArgs. The default block size in the help repeats the one in
// parseRequest, so change them together.
Command processCommand()
{
    return {"process",
            "IN.wav OUT.wav [--block N] [--program NAME] [--set symbol=value]... "
            "[--auto-fix | --apply TITLE,...] [--from SECONDS] [--format f32|s24|s16] "
            "[--lang en] [--json]",
            "render a WAV file through the plug-in into a new WAV file",
            {{"block", "N", "frames per block, 1..65536 (default 512)"},
             {"program", "NAME", "load this program first (name or index)"},
             {"set", "symbol=value",
              "set an input parameter; applied after --program, and again after --auto-fix or "
              "--apply, so it wins over their proposals",
              true},
             {"auto-fix", nullptr,
              "analyse 12 s (the first, or from --from) and let auto-fix "
              "choose the settings"},
             {"apply", "TITLE,...", "analyse 12 s and apply these proposals (any case)"},
             {"from", "SECONDS", "where the 12 s that --auto-fix or --apply listen to start"},
             {"format", "f32|s24|s16",
              "output samples: 32-bit float (default), or 24/16-bit PCM with TPDF dither"},
             {"lang", "en", "English for the editor's message (default: the plug-in's texts)"},
             {"json", nullptr, "print the result as one JSON object"}},
            runProcess,
            "The whole file is rendered, whatever its length, in fixed memory. The output is\n"
            "written beside OUT.wav under a temporary name and renamed over it when complete;\n"
            "an output that is not a regular file, is read-only or is the input is refused.\n"};
}

} // namespace velmora::tool
