// What `velmora demo` did, step by step, and its two reports: the text it prints and the JSON it
// leaves in the folder as report.json.
#pragma once

#include "Comparison.hpp"
#include "DeliverableLoudness.hpp"
#include "DeliveryTargets.hpp"
#include "EditorWorkflow.hpp"
#include "LiveSession.hpp"
#include "Parameters.hpp"
#include "TrackPlayer.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::tool
{

// A whole mix is the demo's subject: the role the editor opens with.
constexpr int kDemoRole = 0;
constexpr uint32_t kDemoBlockSize = 512;

// Who decided what a step applied: the plug-in (a proposal "SUGGEST FIXES" preselected, since
// its finding is of high confidence), the fixed values of "SMART FUSION / VOCAL", which read no
// diagnosis, or the listener (a review proposal, selected by hand after listening).
enum class DemoChooser
{
    PlugIn,
    Preset,
    Listener,
};

// One state of the mix as the demo measures it. Every figure the step table and report.json
// show for a step comes from here: a new figure of a render (a whole-file loudness or peak
// measurement checked against a delivery target, say) is added once, here, and as one row of
// the table of figures that prints it.
struct DemoMeasurement
{
    AnalysisSnapshot live; // the plug-in's live analysis of the render's first 12 s
    uint32_t lostFrames = 0;
    float filePeak = 0.0f;          // largest absolute sample of the whole render, linear
    DeliverableLoudness loudness;   // the delivery figures of the whole render
};

// The delivery target the demo checks every state of the mix against: a streaming service's
// loudness with a true-peak ceiling after its normaliser (--target -14/-1).
constexpr DeliveryTargets demoDeliveryTarget()
{
    DeliveryTargets t;
    t.hasTarget = true;
    t.targetLufs = -14.0;
    t.hasCeiling = true;
    t.ceilingDbtp = -1.0;
    return t;
}
constexpr DeliveryTargets kDemoDeliveryTarget = demoDeliveryTarget();

// One press of the demo's user, and the mix rendered through the plug-in as it left it.
struct DemoStep
{
    using Changes = std::vector<std::pair<uint32_t, float>>;

    std::string command; // the button pressed, as the editor labels it
    DemoChooser chooser = DemoChooser::PlugIn;
    // The proposals (finding titles) this step chose, and every proposal selected when the
    // command ran; both empty for fusion, which reads no selection.
    std::vector<std::string> chosen;
    std::vector<std::string> selected;
    Changes changes; // every value the editor committed, in order, repeats included
    std::string message;
    std::array<float, kParameterCount> settings{}; // the plug-in's values the render used
    DemoMeasurement measured;
};

struct DemoResult
{
    using Changes = DemoStep::Changes;

    std::string folder;
    std::string beforePath; // the synthesised mix
    std::string afterPath;  // the mix processed by the plug-in after the last step
    std::string reportPath;
    // Each picture's path, or why a build without the off-screen renderer drew none.
    std::string beforePicture;
    std::string afterPicture;
    bool drewPictures = false;

    double mixSeconds = 0.0;
    uint32_t mixRate = 0;
    LiveResult before;           // the mix's live analysis
    DemoMeasurement unprocessed; // the same as a step measures it
    EditorState suggested;       // the editor after "SUGGEST FIXES" on it
    std::vector<DemoStep> steps;
    std::array<float, kParameterCount> applied{}; // the plug-in's values after the last step
    RenderPeaks peaks;                            // of the whole files, before and after
    LiveResult after;       // the processed mix's live analysis, the mix imported as the reference
    EditorState afterState; // the editor after "SUGGEST FIXES" on that
    SnapshotComparison comparison;
    double elapsedSeconds = 0.0;
};

std::string demoText(const DemoResult& result);
std::string demoReportJson(const DemoResult& result);

} // namespace velmora::tool
