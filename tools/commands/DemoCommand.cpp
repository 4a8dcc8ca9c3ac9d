// velmora demo: the whole product at work on one machine, without a DAW and without any audio
// from elsewhere. A mix with known defects is synthesised, played through the plug-in's live
// analysis, diagnosed and corrected with the editor's own commands ("AUTO-FIX", then "SMART
// FUSION / VOCAL"), rendered through the corrective chain, and analysed again beside the
// original; the files, a report and two pictures of the editor are left in a folder.
#include "AnalysisEngine.hpp"
#include "Command.hpp"
#include "Comparison.hpp"
#include "DemoMix.hpp"
#include "DiagnosisReport.hpp"
#include "ToolEditor.hpp"
#include "EditorPicture.hpp"
#include "Os.hpp"
#include "InputFile.hpp"
#include "LiveSession.hpp"
#include "OutputFile.hpp"
#include "PluginHost.hpp"
#include "Settings.hpp"
#include "SnapshotReport.hpp"
#include "TrackPlayer.hpp"
#include "Version.hpp"
#include "WavWriter.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace velmora::tool
{

namespace
{

namespace fs = std::filesystem;

constexpr const char* kDefaultFolder = "velmora-demo";
constexpr uint32_t kBlockSize = 512;
// A whole mix is the demo's subject: the role the editor opens with.
constexpr int kDemoRole = 0;

using Changes = std::vector<std::pair<uint32_t, float>>;

const char* confidenceName(Confidence confidence)
{
    switch (confidence)
    {
    case Confidence::High:
        return "high";
    case Confidence::Review:
        return "review";
    case Confidence::None:
        return "none";
    }
    return "";
}

// The health list as the editor shows it, with each row's confidence spelt out, the plug-in's
// text quoted and the tool's English under it; then the proposals and their preselection.
std::string findingsText(const EditorState& state)
{
    const DiagnosisResult& d = state.diagnosis;
    std::string out;
    char line[256];
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const Finding& f = d.findings[row];
        std::string where;
        if (f.frequency > 0.0f)
            where = "at " + std::to_string(std::lround(f.frequency)) + " Hz";
        std::snprintf(line, sizeof line, "    %-12s %-7s %-5s %-12s \"%s\"\n", f.title,
                      confidenceName(f.confidence), findingTag(f), where.c_str(), f.text);
        out += line;
        if (const char* english = englishOf(f.text))
            out += std::string(44, ' ') + "(" + english + ")\n";
    }
    out += "   proposals ([x] preselected by \"SUGGEST FIXES\": high confidence only):\n";
    return out + proposalsText(state, Language::Plugin, "    ");
}

std::string changesLine(const Changes& changes)
{
    if (changes.empty())
        return "nothing";
    std::string out;
    for (const auto& [index, value] : changes)
    {
        out += (out.empty() ? "" : ", ") + std::string(kParameters[index].symbol) + " " +
               formatValue(value);
        if (kParameters[index].unit[0] != '\0')
            out += std::string(" ") + kParameters[index].unit;
    }
    return out;
}

std::string quotedMessage(const std::string& message)
{
    std::string out = "\"" + message + "\"";
    if (const char* english = englishOf(message.c_str()))
        out += " (" + std::string(english) + ")";
    return out;
}

std::string dbfs(float linearPeak)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dBFS", double(dbOf(linearPeak)));
    return text;
}

void writeWav(const std::string& path, const ReferenceTrack& track)
{
    OutputFile output(path, {});
    writeFloatWav(output.temporaryPath(), track.sampleRate, track.channels, track.samples.data(),
                  track.frames());
    output.commit();
}

// Returns what the report says of the picture: its path, or why a build without the off-screen
// renderer (Windows) drew none.
std::string writePicture(const std::string& path, const EditorState& state)
{
    if (!canDrawEditorPictures())
        return std::string("no picture: ") + kNoEditorPictures;
    OutputFile output(path, {});
    writeEditorPicture(state, kEditorPictureWidth, kEditorPictureHeight, output.temporaryPath());
    output.commit();
    return path;
}

void writeSnapshotObject(JsonWriter& json, const char* key, const AnalysisSnapshot& snapshot)
{
    json.key(key).beginObject();
    writeSnapshotFields(json, snapshot);
    json.endObject();
}

void writeChangesObject(JsonWriter& json, const char* command, const Changes& changes,
                        const std::string& message)
{
    json.beginObject();
    json.key("command").value(command);
    json.key("changes");
    writeChangesJson(json, changes);
    json.key("message").value(message);
    json.endObject();
}

// The processed mix: the original streamed from its file through a plug-in object set as the
// editor left it, and streamed out to `path`. Returns the whole files' sample peaks; the meters
// of `params` take the plug-in's values after the last block, as the editor's idle tick would.
RenderPeaks renderProcessed(const std::string& inPath, const std::string& path,
                            std::array<float, kParameterCount>& params)
{
    const std::unique_ptr<WavStream> stream = openInput(inPath);
    OutputFile output(path, {inPath});
    PluginHost host(stream->sampleRate(), kBlockSize);
    DISTRHO::PluginExporter& plugin = host.exporter();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        plugin.setParameterValue(i, params[i]);
    plugin.activate();
    WavWriter writer;
    writer.open(output.temporaryPath(), stream->sampleRate(), stream->channels());
    ProgressBar quiet(stream->frames(), false);
    const RenderPeaks peaks = renderStream(plugin, *stream, inPath, kBlockSize, writer, quiet);
    for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
        params[i] = plugin.getParameterValue(i);
    plugin.deactivate();
    writer.finish();
    output.commit();
    return peaks;
}

// The first 12 s of a file, as the live analysis takes them.
ReferenceTrack liveWindowOf(const std::string& path)
{
    const std::unique_ptr<WavStream> stream = openInput(path);
    return liveWindow(*stream, path);
}

int runDemo(const ParsedArgs& args)
{
    if (args.positionals.size() > 1)
        throw UsageError("demo takes at most one output folder");
    const auto started = std::chrono::steady_clock::now();
    // Names are UTF-8 throughout the tool; Windows would read a plain string in its ANSI code page.
    const fs::path folder =
        fs::u8path(args.positionals.empty() ? std::string(kDefaultFolder) : args.positionals.front());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder))
        throw CommandError("cannot create the folder '" + folder.u8string() +
                           "': " + (error ? error.message() : "a file of that name is there"));
    const std::string beforePath = (folder / "before.wav").u8string();
    const std::string afterPath = (folder / "after.wav").u8string();
    const std::string reportPath = (folder / "report.json").u8string();
    std::string beforePicture = (folder / "editor-before.png").u8string();
    std::string afterPicture = (folder / "editor-after.png").u8string();

    std::printf(
        "velmora demo: a mix with known defects, through the plug-in as a DAW plays it\n\n");

    // 1. The mix.
    const ReferenceTrack mix = synthesiseDemoMix();
    writeWav(beforePath, mix);
    std::printf("1. the mix: %.1f s of stereo at %u Hz, synthesised here (seed %#llx): a "
                "bass-heavy bed,\n   a vocal-like line with sibilant bursts, a narrow resonance "
                "at %.0f Hz, kicks over\n   full scale to %+.1f dBFS\n   -> %s\n\n",
                mix.frames() / double(mix.sampleRate), mix.sampleRate,
                static_cast<unsigned long long>(kDemoSeed), kDemoResonanceHz, kDemoPeakDbfs,
                beforePath.c_str());

    // 2. The live analysis, and the editor's "SUGGEST FIXES" on what it found.
    const LiveResult before = runLiveAnalysis(liveWindowOf(beforePath), kBlockSize, "", kDemoRole);
    std::array<float, kParameterCount> params = defaultParameterValues();
    params[kParamRole] = float(kDemoRole);
    ToolEditor editor(before.live, params);
    editor.workflow().suggestFixes();
    const EditorState suggested = editor.state();
    beforePicture = writePicture(beforePicture, suggested);
    std::printf("2. live analysis: %llu frames played through the plug-in in %u-frame blocks, %u "
                "lost;\n   %.3f s analysed, %s\n",
                static_cast<unsigned long long>(before.framesPlayed), kBlockSize, before.lostFrames,
                double(before.live.seconds), before.live.reliable ? "reliable" : "not reliable");
    std::printf("   findings after \"SUGGEST FIXES\" (role %s):\n%s   editor: %s\n   -> %s\n\n",
                kProgramNames[kDemoRole], findingsText(suggested).c_str(),
                quotedMessage(suggested.message).c_str(), beforePicture.c_str());

    // 3. The editor's two commands, each as one press of its button.
    const size_t beforeAutoFix = editor.changes().size();
    editor.workflow().autoFix();
    const Changes autoFixChanges(editor.changes().begin() + long(beforeAutoFix),
                                 editor.changes().end());
    const std::string autoFixMessage = editor.state().message;
    const size_t beforeFusion = editor.changes().size();
    editor.workflow().smartFusion();
    const Changes fusionChanges(editor.changes().begin() + long(beforeFusion),
                                editor.changes().end());
    const std::string fusionMessage = editor.state().message;
    std::array<float, kParameterCount> applied = editor.state().params;
    std::printf("3. \"AUTO-FIX\" set %s\n   editor: %s\n", changesLine(autoFixChanges).c_str(),
                quotedMessage(autoFixMessage).c_str());
    std::printf("   \"SMART FUSION / VOCAL\" set %s\n   editor: %s\n\n",
                changesLine(fusionChanges).c_str(), quotedMessage(fusionMessage).c_str());

    // 4. The processed mix.
    const RenderPeaks peaks = renderProcessed(beforePath, afterPath, applied);
    std::printf("4. rendered the whole mix through the plug-in with those settings\n"
                "   sample peaks of the whole files: before %s, after %s\n   -> %s\n\n",
                dbfs(peaks.input).c_str(), dbfs(peaks.output).c_str(), afterPath.c_str());

    // 5. The processed mix analysed live, the original imported as the reference.
    const LiveResult after =
        runLiveAnalysis(liveWindowOf(afterPath), kBlockSize, beforePath, kDemoRole);
    FixedEngine session;
    session.live = after.live;
    session.reference = after.reference;
    session.referenceStatus = after.referenceStatus;
    session.lostFrames = after.lostFrames;
    session.params = applied;
    ToolEditor afterEditor(session);
    afterEditor.workflow().suggestFixes();
    afterPicture = writePicture(afterPicture, afterEditor.state());
    const SnapshotComparison comparison = compareSnapshots(before.live, after.live);
    std::printf("5. live analysis of after.wav, with before.wav imported as the reference:\n"
                "   findings after \"SUGGEST FIXES\":\n%s",
                findingsText(afterEditor.state()).c_str());
    std::printf("   before / after, the plug-in's live analysis of the first %.0f s of each:\n%s"
                "   -> %s%s\n\n",
                double(AnalysisEngine::kLiveLimitSeconds),
                comparisonTable(comparison, "before", "after").c_str(), afterPicture.c_str(),
                canDrawEditorPictures()
                    ? " (the white line is the original, levelled to the processed mix's RMS)"
                    : "");

    // 6. The report.
    JsonWriter json;
    json.beginObject();
    json.key("version").value(kVersionText);
    json.key("mix").beginObject();
    json.key("file").value(beforePath);
    json.key("seconds").value(kDemoSeconds);
    json.key("sampleRate").value(kDemoSampleRate);
    json.key("seed").value(static_cast<int64_t>(kDemoSeed));
    json.key("resonanceHz").value(kDemoResonanceHz);
    json.key("peakDbfs").value(kDemoPeakDbfs);
    json.endObject();
    json.key("role").value(kDemoRole);
    json.key("roleName").value(kProgramNames[kDemoRole]);
    json.key("before").beginObject();
    writeSnapshotObject(json, "snapshot", before.live);
    json.key("lostFrames").value(before.lostFrames);
    writeDiagnosisJson(json, suggested, Language::English);
    json.key("message").value(suggested.message);
    json.endObject();
    json.key("applied").beginArray();
    writeChangesObject(json, "AUTO-FIX", autoFixChanges, autoFixMessage);
    writeChangesObject(json, "SMART FUSION / VOCAL", fusionChanges, fusionMessage);
    json.endArray();
    json.key("settings").beginObject();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        json.key(kParameters[i].symbol).value(applied[i]);
    json.endObject();
    json.key("render").beginObject();
    json.key("file").value(afterPath);
    json.key("inputPeakDbfs").value(dbOf(peaks.input));
    json.key("outputPeakDbfs").value(dbOf(peaks.output));
    json.endObject();
    json.key("after").beginObject();
    writeSnapshotObject(json, "snapshot", after.live);
    json.key("lostFrames").value(after.lostFrames);
    json.key("referenceStatus").value(after.referenceStatus);
    writeDiagnosisJson(json, afterEditor.state(), Language::English);
    json.endObject();
    json.key("comparison").beginObject();
    writeComparisonJson(json, comparison);
    json.endObject();
    json.key("pictures").beginObject();
    json.key("before").value(beforePicture);
    json.key("after").value(afterPicture);
    json.endObject();
    json.endObject();
    {
        OutputFile output(reportPath, {});
        std::FILE* file = os::openFile(output.temporaryPath(), "wb");
        if (file == nullptr || std::fputs(json.str().c_str(), file) < 0 || std::fclose(file) != 0)
            throw CommandError("cannot write '" + reportPath + "'");
        output.commit();
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("6. the report: %s\n\ndone in %.1f s; the files are in %s:\n"
                "  before.wav          the synthesised mix\n"
                "  after.wav           the mix processed by the plug-in\n"
                "  report.json         both analyses, the findings, the settings applied and "
                "the differences\n",
                reportPath.c_str(), seconds, folder.u8string().c_str());
    if (canDrawEditorPictures())
        std::printf("  editor-before.png   the editor after \"SUGGEST FIXES\" on the mix\n"
                    "  editor-after.png    the editor on the processed mix, the original as the "
                    "reference\n");
    return kExitOk;
}

} // namespace

Command demoCommand()
{
    return {"demo",
            "[OUTDIR]",
            "the product at work on a synthesised mix: findings, fixes, before and after",
            {},
            runDemo,
            "Synthesises a 14 s stereo mix with known defects (a bass-heavy bed, a vocal-like\n"
            "line with sibilant bursts, a narrow resonance, peaks over full scale; the same\n"
            "samples every time), writes it as OUTDIR/before.wav (default ./velmora-demo) and\n"
            "plays it through the plug-in's live analysis. It prints the findings with their\n"
            "confidence and the proposals, presses \"AUTO-FIX\" and then \"SMART FUSION / VOCAL\"\n"
            "as the editor would, renders the mix through the plug-in to after.wav, analyses that\n"
            "with the original as the reference, and prints a before/after table. It also writes\n"
            "report.json (both analyses, the findings, the settings applied, the differences),\n"
            "editor-before.png (after \"SUGGEST FIXES\") and editor-after.png (the processed mix\n"
            "with the original as the reference: the white line shows the change). Existing\n"
            "files of those names in OUTDIR are replaced.\n"};
}

} // namespace velmora::tool
