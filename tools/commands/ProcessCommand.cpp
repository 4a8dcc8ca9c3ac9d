// velmora process: renders a WAV file through the whole plug-in, as a host would play it.
#include "AnalysisEngine.hpp"
#include "Command.hpp"
#include "DiagnosisReport.hpp"
#include "ToolEditor.hpp"
#include "InputFile.hpp"
#include "Json.hpp"
#include "OutputFile.hpp"
#include "Parameters.hpp"
#include "PluginHost.hpp"
#include "Settings.hpp"
#include "TrackPlayer.hpp"
#include "Version.hpp"
#include "WavWriter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace velmora::tool
{

namespace
{

// Where each input parameter's final value came from, for the report.
enum class Source
{
    Default,
    Program,
    Set,
    Correction,
};

// A --set value that replaced what auto-fix or apply had chosen for the same parameter.
struct Override
{
    uint32_t index;
    float proposed;
    float value;
};

// What the command line asks of the plug-in, checked in full before any file is touched.
struct Request
{
    int program = -1;
    std::vector<Setting> settings;
    bool autoFix = false;
    bool apply = false;
    std::vector<std::string> titles;
    bool hasFrom = false;
    double fromSeconds = 0.0;
    SampleFormat format = SampleFormat::Float32;
    Language language = Language::Plugin;
    uint32_t block = 512;

    bool corrects() const { return autoFix || apply; }
    const char* correctionName() const { return autoFix ? "auto-fix" : "apply"; }
};

Request parseRequest(const ParsedArgs& args)
{
    Request r;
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
    if (args.has("format") && !parseSampleFormat(args.get("format"), r.format))
        throw UsageError("--format takes f32, s24 or s16, got '" + args.get("format") + "'");
    r.language = parseLanguage(args.get("lang"));
    if (args.has("program"))
    {
        r.program = findProgram(args.get("program"));
        if (r.program < 0)
        {
            std::string names;
            for (const char* name : kProgramNames)
                names += std::string(names.empty() ? "" : ", ") + name;
            throw UsageError("unknown program '" + args.get("program") + "' (one of: " + names +
                             ")");
        }
    }
    for (const std::string& assignment : args.getAll("set"))
        r.settings.push_back(parseSetting(assignment, false));
    return r;
}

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
    const auto frames =
        static_cast<uint64_t>(AnalysisEngine::kLiveLimitSeconds * stream.sampleRate());
    const AnalysisSnapshot snapshot =
        analyzeStream(stream, path, stream.channels() == 1 ? 1 : 2, first, frames);
    std::array<float, kParameterCount> parameters{};
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameters[i] = plugin.getParameterValue(i);

    ToolEditor editor(snapshot, parameters);
    if (request.autoFix)
        editor.workflow().autoFix();
    else
        editor.applyTitles(request.titles);
    for (const auto& [index, value] : editor.changes())
        plugin.setParameterValue(index, value);

    Correction c;
    c.changes = editor.changes();
    c.message = editor.state().message;
    c.fromSeconds = double(first) / stream.sampleRate();
    c.toSeconds = double(std::min(first + frames, stream.frames())) / stream.sampleRate();
    return c;
}

const char* sourceName(Source source, const Request& request)
{
    switch (source)
    {
    case Source::Default:
        return "default";
    case Source::Program:
        return "program";
    case Source::Set:
        return "--set";
    case Source::Correction:
        return request.correctionName();
    }
    return "";
}

std::string dbfsText(float peak)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dBFS", double(dbOf(peak)));
    return text;
}

struct Render
{
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    uint64_t clipped = 0;
};

int runProcess(const ParsedArgs& args)
{
    if (args.positionals.size() != 2)
        throw UsageError("process needs IN.wav and OUT.wav");
    const std::string inPath = args.positionals[0];
    const std::string outPath = args.positionals[1];
    const Request request = parseRequest(args);
    for (const Setting& setting : request.settings)
        if (!setting.note.empty())
            std::fprintf(stderr, "velmora process: note: %s\n", setting.note.c_str());

    const std::unique_ptr<WavStream> stream = openInput(inPath);
    const uint32_t channels = stream->channels();
    const uint64_t frames = stream->frames();
    const uint64_t first = request.hasFrom ? startFrame(*stream, request.fromSeconds) : 0;
    if (frames > WavWriter::maxFrames(channels, request.format))
        throw CommandError("the output would not fit in a WAV file (at most 4 GiB of audio): "
                           "choose a smaller --format or a shorter input");
    // Checked before the work starts, so a refused output costs nothing.
    OutputFile output(outPath, {inPath});

    PluginHost host(stream->sampleRate(), request.block);
    DISTRHO::PluginExporter& plugin = host.exporter();
    if (channels == 1)
        host.plugin().ioChanged(1, 2);

    std::array<Source, kInputParameterCount> sources{};
    if (request.program >= 0)
    {
        plugin.loadProgram(static_cast<uint32_t>(request.program));
        sources.fill(Source::Program);
    }
    for (const Setting& setting : request.settings)
    {
        plugin.setParameterValue(setting.index, setting.value);
        sources[setting.index] = Source::Set;
    }
    Correction correction;
    std::vector<Override> overrides;
    if (request.corrects())
    {
        correction = correct(plugin, *stream, inPath, request, first);
        for (const auto& [index, value] : correction.changes)
            sources[index] = Source::Correction;
        // What the user typed is applied last: it wins over the proposals.
        for (const Setting& setting : request.settings)
        {
            for (const auto& [index, value] : correction.changes)
                if (index == setting.index && value != setting.value)
                {
                    overrides.push_back({index, value, setting.value});
                    break;
                }
            plugin.setParameterValue(setting.index, setting.value);
            sources[setting.index] = Source::Set;
        }
    }
    plugin.activate();

    WavWriter writer;
    writer.open(output.temporaryPath(), stream->sampleRate(), channels, request.format);
    ProgressBar progress(frames, stream->seconds() > kProgressAfterSeconds);
    const RenderPeaks peaks =
        renderStream(plugin, *stream, inPath, request.block, writer, progress);
    Render render;
    render.inputPeak = peaks.input;
    render.outputPeak = peaks.output;
    plugin.deactivate();
    try
    {
        writer.finish();
    }
    catch (const std::exception& error)
    {
        throw CommandError("cannot write '" + outPath + "': " + error.what());
    }
    render.clipped = writer.clippedSamples();
    output.commit();

    if (render.outputPeak > 1.0f)
        std::fprintf(stderr,
                     "velmora process: warning: the output peaks at %s, above full scale; lower "
                     "it with --set output=... or let --auto-fix propose a level\n",
                     dbfsText(render.outputPeak).c_str());
    if (render.clipped > 0)
        std::fprintf(stderr, "velmora process: warning: %llu sample(s) clipped to the %s range\n",
                     static_cast<unsigned long long>(render.clipped),
                     sampleFormatName(request.format));

    if (args.has("json"))
    {
        JsonWriter json;
        json.beginObject();
        json.key("frames").value(static_cast<int64_t>(frames));
        json.key("sampleRate").value(stream->sampleRate());
        json.key("channels").value(channels);
        if (request.corrects())
            json.key("message").value(correction.message);
        json.key("changes");
        writeChangesJson(json, correction.changes);
        json.key("meters").beginObject();
        for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
            json.key(kParameters[i].symbol).value(plugin.getParameterValue(i));
        json.endObject();
        json.key("version").value(kVersionText);
        json.key("input").value(inPath);
        json.key("output").value(outPath);
        json.key("format").value(args.get("format", "f32"));
        json.key("program").value(request.program >= 0 ? kProgramNames[request.program] : "");
        if (request.corrects())
        {
            json.key("correction").value(request.correctionName());
            json.key("listenedFromSeconds").value(correction.fromSeconds);
            json.key("listenedToSeconds").value(correction.toSeconds);
            if (request.language == Language::English)
                json.key("messageEnglish")
                    .value(inLanguage(correction.message.c_str(), request.language));
        }
        json.key("settings").beginObject();
        for (uint32_t i = 0; i < kInputParameterCount; ++i)
            json.key(kParameters[i].symbol).value(plugin.getParameterValue(i));
        json.endObject();
        json.key("settingSources").beginObject();
        for (uint32_t i = 0; i < kInputParameterCount; ++i)
            json.key(kParameters[i].symbol).value(sourceName(sources[i], request));
        json.endObject();
        json.key("overrides").beginArray();
        for (const Override& o : overrides)
        {
            json.beginObject();
            json.key("symbol").value(kParameters[o.index].symbol);
            json.key("proposed").value(o.proposed);
            json.key("value").value(o.value);
            json.endObject();
        }
        json.endArray();
        json.key("inputPeakDbfs").value(dbOf(render.inputPeak));
        json.key("outputPeakDbfs").value(dbOf(render.outputPeak));
        json.key("outputAboveFullScale").value(render.outputPeak > 1.0f);
        json.key("clippedSamples").value(static_cast<int64_t>(render.clipped));
        json.endObject();
        std::fputs(json.str().c_str(), stdout);
        return kExitOk;
    }

    std::string report;
    if (request.corrects())
    {
        char span[96];
        std::snprintf(span, sizeof span, " (listened to %.3f..%.3f s)", correction.fromSeconds,
                      correction.toSeconds);
        report += std::string(request.correctionName()) + span + ": " +
                  inLanguage(correction.message.c_str(), request.language) + "\n" +
                  request.correctionName() + " changed:\n" + changesText(correction.changes);
        for (const Override& o : overrides)
            report += std::string("--set wins: ") + kParameters[o.index].symbol + " = " +
                      formatValue(o.value) + " (" + request.correctionName() + " proposed " +
                      formatValue(o.proposed) + ")\n";
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "rendered %llu frames (%.3f s) at %u Hz, %u channel(s), %s, to %s\n",
                  static_cast<unsigned long long>(frames), stream->seconds(), stream->sampleRate(),
                  channels, sampleFormatName(request.format), outPath.c_str());
    report += line;
    report += "settings:\n";
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
    {
        const float value = plugin.getParameterValue(i);
        std::string shown = formatValue(value) + (kParameters[i].unit[0] != '\0'
                                                      ? std::string(" ") + kParameters[i].unit
                                                      : std::string());
        if (i == kParamRole)
            shown += " (" + inLanguage(kProgramNames[int(value)], request.language) + ")";
        std::snprintf(line, sizeof line, "  %-10s %-22s %s\n", kParameters[i].symbol, shown.c_str(),
                      sourceName(sources[i], request));
        report += line;
    }
    std::snprintf(line, sizeof line, "sample peaks of the whole file: input %s, output %s%s\n",
                  dbfsText(render.inputPeak).c_str(), dbfsText(render.outputPeak).c_str(),
                  render.outputPeak > 1.0f ? " (above full scale)" : "");
    report += line;
    report += "plug-in meters after the last block:";
    for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
    {
        std::snprintf(line, sizeof line, " %s %.2f %s%s", kParameters[i].symbol,
                      double(plugin.getParameterValue(i)), kParameters[i].unit,
                      i + 1 < kParameterCount ? "," : "\n");
        report += line;
    }
    std::fputs(report.c_str(), stdout);
    return kExitOk;
}

} // namespace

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
