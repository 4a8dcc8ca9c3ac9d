// velmora demo: the whole product at work on one machine, without a DAW and without any audio
// from elsewhere. A mix with known defects is synthesised, played through the plug-in's live
// analysis, diagnosed and corrected with the editor's own commands ("AUTO-FIX", then "SMART
// FUSION / VOCAL"), rendered through the corrective chain, and analysed again beside the
// original; the files, a report and two pictures of the editor are left in a folder.
#include "AnalysisEngine.hpp"
#include "Command.hpp"
#include "DemoMix.hpp"
#include "DemoReport.hpp"
#include "EditorPicture.hpp"
#include "InputFile.hpp"
#include "LiveSession.hpp"
#include "Os.hpp"
#include "OutputFile.hpp"
#include "PluginHost.hpp"
#include "ToolEditor.hpp"
#include "TrackPlayer.hpp"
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

// The processed mix: the original streamed from its file through a plug-in object set as the
// editor left it, and streamed out to `path`. Returns the whole files' sample peaks; the meters
// of `params` take the plug-in's values after the last block, as the editor's idle tick would.
RenderPeaks renderProcessed(const std::string& inPath, const std::string& path,
                            std::array<float, kParameterCount>& params)
{
    const std::unique_ptr<WavStream> stream = openInput(inPath);
    OutputFile output(path, {inPath});
    PluginHost host(stream->sampleRate(), kDemoBlockSize);
    DISTRHO::PluginExporter& plugin = host.exporter();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        plugin.setParameterValue(i, params[i]);
    plugin.activate();
    WavWriter writer;
    writer.open(output.temporaryPath(), stream->sampleRate(), stream->channels());
    ProgressBar quiet(stream->frames(), false);
    const RenderPeaks peaks = renderStream(plugin, *stream, inPath, kDemoBlockSize, writer, quiet);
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

// The demo's work, into `folder`: the mix, its live analysis and the editor's diagnosis, the
// editor's two commands, the render, the processed mix's live analysis beside the original, the
// pictures and the report.
DemoResult runDemoIn(const fs::path& folder)
{
    const auto started = std::chrono::steady_clock::now();
    DemoResult r;
    r.folder = folder.u8string();
    r.beforePath = (folder / "before.wav").u8string();
    r.afterPath = (folder / "after.wav").u8string();
    r.reportPath = (folder / "report.json").u8string();
    r.drewPictures = canDrawEditorPictures();

    // 1. The mix.
    const ReferenceTrack mix = synthesiseDemoMix();
    writeWav(r.beforePath, mix);
    r.mixSeconds = mix.frames() / double(mix.sampleRate);
    r.mixRate = mix.sampleRate;

    // 2. The live analysis, and the editor's "SUGGEST FIXES" on what it found.
    r.before = runLiveAnalysis(liveWindowOf(r.beforePath), kDemoBlockSize, "", kDemoRole);
    std::array<float, kParameterCount> params = defaultParameterValues();
    params[kParamRole] = float(kDemoRole);
    ToolEditor editor(r.before.live, params);
    editor.workflow().suggestFixes();
    r.suggested = editor.state();
    r.beforePicture = writePicture((folder / "editor-before.png").u8string(), r.suggested);

    // 3. The editor's two commands, each as one press of its button.
    const size_t beforeAutoFix = editor.changes().size();
    editor.workflow().autoFix();
    r.autoFixChanges.assign(editor.changes().begin() + long(beforeAutoFix), editor.changes().end());
    r.autoFixMessage = editor.state().message;
    const size_t beforeFusion = editor.changes().size();
    editor.workflow().smartFusion();
    r.fusionChanges.assign(editor.changes().begin() + long(beforeFusion), editor.changes().end());
    r.fusionMessage = editor.state().message;
    r.applied = editor.state().params;

    // 4. The processed mix.
    r.peaks = renderProcessed(r.beforePath, r.afterPath, r.applied);

    // 5. The processed mix analysed live, the original imported as the reference.
    r.after = runLiveAnalysis(liveWindowOf(r.afterPath), kDemoBlockSize, r.beforePath, kDemoRole);
    FixedEngine session;
    session.live = r.after.live;
    session.reference = r.after.reference;
    session.referenceStatus = r.after.referenceStatus;
    session.lostFrames = r.after.lostFrames;
    session.params = r.applied;
    ToolEditor afterEditor(session);
    afterEditor.workflow().suggestFixes();
    r.afterState = afterEditor.state();
    r.afterPicture = writePicture((folder / "editor-after.png").u8string(), r.afterState);
    r.comparison = compareSnapshots(r.before.live, r.after.live);

    // 6. The report.
    {
        OutputFile output(r.reportPath, {});
        std::FILE* file = os::openFile(output.temporaryPath(), "wb");
        if (file == nullptr || std::fputs(demoReportJson(r).c_str(), file) < 0 ||
            std::fclose(file) != 0)
            throw CommandError("cannot write '" + r.reportPath + "'");
        output.commit();
    }
    r.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return r;
}

int runDemo(const ParsedArgs& args)
{
    if (args.positionals.size() > 1)
        throw UsageError("demo takes at most one output folder");
    // Names are UTF-8 throughout the tool; Windows would read a plain string in its ANSI code page.
    const fs::path folder = fs::u8path(args.positionals.empty() ? std::string(kDefaultFolder)
                                                                : args.positionals.front());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder))
        throw CommandError("cannot create the folder '" + folder.u8string() +
                           "': " + (error ? error.message() : "a file of that name is there"));
    std::fputs(demoText(runDemoIn(folder)).c_str(), stdout);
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
