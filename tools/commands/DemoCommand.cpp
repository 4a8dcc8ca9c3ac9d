// velmora demo: the whole product at work on one machine, without a DAW and without any audio
// from elsewhere. A mix with known defects is synthesised, played through the plug-in's live
// analysis and diagnosed; then the editor is clicked as a user would click it: "AUTO-FIX" (what
// the plug-in preselects), "SMART FUSION / VOCAL", and each review proposal selected by hand and
// applied, as a listener who agreed with it would. After every step the mix is rendered through
// the corrective chain and analysed again, so the report shows what each step changed; the files,
// a report and two pictures of the editor are left in a folder.
#include "Command.hpp"
#include "DemoMix.hpp"
#include "DemoReport.hpp"
#include "EditorLayout.hpp"
#include "EditorPicture.hpp"
#include "LiveSession.hpp"
#include "Os.hpp"
#include "OutputFile.hpp"
#include "PluginHost.hpp"
#include "ToolEditor.hpp"
#include "TrackPlayer.hpp"
#include "WavWriter.hpp"

#include <algorithm>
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

float largestSample(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

// The mix rendered through a plug-in object set as the editor left it, in host-sized blocks. The
// meters of `params` take the plug-in's values after the last block, as the editor's idle tick
// would.
ReferenceTrack renderMix(const ReferenceTrack& mix, std::array<float, kParameterCount>& params)
{
    PluginHost host(mix.sampleRate, kDemoBlockSize);
    DISTRHO::PluginExporter& plugin = host.exporter();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        plugin.setParameterValue(i, params[i]);
    plugin.activate();
    ReferenceTrack out;
    out.sampleRate = mix.sampleRate;
    out.channels = mix.channels;
    out.samples.reserve(mix.samples.size());
    TrackPlayer player(mix.channels, kDemoBlockSize);
    for (size_t start = 0; start < mix.frames(); start += kDemoBlockSize)
    {
        const auto count =
            static_cast<uint32_t>(std::min<size_t>(kDemoBlockSize, mix.frames() - start));
        player.playBlock(plugin, mix.samples.data() + 2 * start, count, &out.samples);
    }
    for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
        params[i] = plugin.getParameterValue(i);
    plugin.deactivate();
    return out;
}

DemoMeasurement measurementOf(const LiveResult& live, const ReferenceTrack& track)
{
    DemoMeasurement m;
    m.live = live.live;
    m.lostFrames = live.lostFrames;
    m.filePeak = largestSample(track.samples);
    m.loudness = measureTrack(track, 2, 0, track.frames());
    return m;
}

// The user's hand on the editor: presses on the design canvas, as the pointer handling receives
// them, so that every step goes through the same hit tests and commands as a click in the window.
class DemoUser
{
public:
    explicit DemoUser(ToolEditor& e) : editor(e) {}

    void press(const ButtonRect& button)
    {
        editor.workflow().pressAt(button.x + button.w / 2.0f, button.y + kButtonHeight / 2.0f);
    }

    // A click on the selection box of a health-list row.
    void pressRowBox(uint32_t row)
    {
        editor.workflow().pressAt(kRowBoxLeft + kRowBoxSize / 2.0f,
                                  kListFirstRowY + kListRowHeight * float(row) + kRowBoxTop +
                                      kRowBoxSize / 2.0f);
        if (!editor.state().selected[row])
            throw CommandError(std::string("the click on the row of \"") +
                               editor.state().diagnosis.findings[row].title +
                               "\" did not select it");
    }

    // Runs `presses` and returns the step they make, without its render.
    template <class Presses>
    DemoStep step(const char* command, DemoChooser chooser, std::vector<std::string> chosen,
                  Presses presses)
    {
        const size_t from = editor.changes().size();
        presses();
        DemoStep s;
        s.command = command;
        s.chooser = chooser;
        s.chosen = std::move(chosen);
        if (chooser != DemoChooser::Preset)
            s.selected = selectedTitles();
        s.changes.assign(editor.changes().begin() + long(from), editor.changes().end());
        s.message = editor.state().message;
        s.settings = editor.state().params;
        return s;
    }

    std::vector<std::string> selectedTitles() const
    {
        std::vector<std::string> titles;
        const EditorState& state = editor.state();
        for (uint32_t row = 0; row < state.diagnosis.count; ++row)
            if (state.selected[row])
                titles.emplace_back(state.diagnosis.findings[row].title);
        return titles;
    }

private:
    ToolEditor& editor;
};

// The steps, pressed in order: "AUTO-FIX", which applies what the plug-in preselected; "SMART
// FUSION / VOCAL"; then every proposal left for the listener, in the list's order, each selected
// with a click on its row and applied with "APPLY SELECTED". Applying one at a time lets the
// report tell what each of them did to the mix.
std::vector<DemoStep> pressSteps(ToolEditor& editor)
{
    DemoUser user(editor);
    std::vector<DemoStep> steps;
    steps.push_back(
        user.step("AUTO-FIX", DemoChooser::PlugIn, {}, [&] { user.press(kAutoFixButton); }));
    steps.back().chosen = steps.back().selected;
    steps.push_back(user.step("SMART FUSION / VOCAL", DemoChooser::Preset, {},
                              [&] { user.press(kFusionButton); }));
    const DiagnosisResult diagnosis = editor.state().diagnosis;
    for (uint32_t row = 0; row < diagnosis.count; ++row)
    {
        if (!diagnosis.findings[row].actionable || editor.state().selected[row])
            continue;
        steps.push_back(user.step("APPLY SELECTED", DemoChooser::Listener,
                                  {diagnosis.findings[row].title},
                                  [&]
                                  {
                                      user.pressRowBox(row);
                                      user.press(kApplyButton);
                                  }));
    }
    return steps;
}

// The demo's work, into `folder`: the mix, its live analysis and the editor's diagnosis, the
// editor's steps, each step's render and its live analysis (the last one's beside the original),
// the pictures and the report.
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
    r.before = runLiveAnalysis(mix, kDemoBlockSize, "", kDemoRole);
    r.unprocessed = measurementOf(r.before, mix);
    std::array<float, kParameterCount> params = defaultParameterValues();
    params[kParamRole] = float(kDemoRole);
    ToolEditor editor(r.before.live, params);
    DemoUser(editor).press(kSuggestButton);
    r.suggested = editor.state();
    r.beforePicture = writePicture((folder / "editor-before.png").u8string(), r.suggested);

    // 3. The user's steps, each rendered and analysed live as the plug-in left the mix; the last
    // render is after.wav, analysed with the original imported as the reference.
    r.steps = pressSteps(editor);
    ReferenceTrack processed;
    for (size_t i = 0; i < r.steps.size(); ++i)
    {
        DemoStep& step = r.steps[i];
        const bool last = i + 1 == r.steps.size();
        processed = renderMix(mix, step.settings);
        if (last)
            writeWav(r.afterPath, processed);
        const LiveResult live =
            runLiveAnalysis(processed, kDemoBlockSize, last ? r.beforePath : "", kDemoRole);
        step.measured = measurementOf(live, processed);
        if (last)
            r.after = live;
    }
    r.applied = r.steps.back().settings;
    r.peaks.input = r.unprocessed.filePeak;
    r.peaks.output = r.steps.back().measured.filePeak;

    // 4. The editor on the processed mix, the original as its reference.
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

    // 5. The report.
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
            "the product at work on a synthesised mix: findings, each fix step, before and after",
            {},
            runDemo,
            "Synthesises a 14 s stereo mix with known defects (a bass-heavy bed, a vocal-like\n"
            "line with sibilant bursts, a narrow resonance, peaks over full scale; the same\n"
            "samples every time), writes it as OUTDIR/before.wav (default ./velmora-demo) and\n"
            "plays it through the plug-in's live analysis. It prints the findings with their\n"
            "confidence and the proposals, then clicks the editor as a user would: \"AUTO-FIX\"\n"
            "(what the plug-in preselects: high-confidence proposals only), \"SMART FUSION /\n"
            "VOCAL\", and then each review proposal, as a listener who agreed with it would:\n"
            "its row, then \"APPLY SELECTED\". After every step it renders the mix through the\n"
            "plug-in and analyses the render, and prints a table of what each step changed\n"
            "(loudness, peaks, the low and high shares, the resonance), with what each proposal\n"
            "is for and whether it did that. The last render is after.wav, analysed with the\n"
            "original as the reference. It also writes report.json (both analyses, the\n"
            "findings, every step with its settings and measurements, the differences),\n"
            "editor-before.png (after \"SUGGEST FIXES\") and editor-after.png (the processed mix\n"
            "with the original as the reference: the white line shows the change). Existing\n"
            "files of those names in OUTDIR are replaced.\n"};
}

} // namespace velmora::tool
