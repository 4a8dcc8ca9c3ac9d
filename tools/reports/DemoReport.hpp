// What `velmora demo` did, step by step, and its two reports: the text it prints and the JSON it
// leaves in the folder as report.json.
#pragma once

#include "Comparison.hpp"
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

struct DemoResult
{
    using Changes = std::vector<std::pair<uint32_t, float>>;

    std::string folder;
    std::string beforePath; // the synthesised mix
    std::string afterPath;  // the mix processed by the plug-in
    std::string reportPath;
    // Each picture's path, or why a build without the off-screen renderer drew none.
    std::string beforePicture;
    std::string afterPicture;
    bool drewPictures = false;

    double mixSeconds = 0.0;
    uint32_t mixRate = 0;
    LiveResult before;     // the mix's live analysis
    EditorState suggested; // the editor after "SUGGEST FIXES" on it
    Changes autoFixChanges;
    std::string autoFixMessage;
    Changes fusionChanges;
    std::string fusionMessage;
    std::array<float, kParameterCount> applied{}; // the plug-in's values the render used
    RenderPeaks peaks;                            // of the whole files, before and after
    LiveResult after;       // the processed mix's live analysis, the mix imported as the reference
    EditorState afterState; // the editor after "SUGGEST FIXES" on that
    SnapshotComparison comparison;
    double elapsedSeconds = 0.0;
};

std::string demoText(const DemoResult& result);
std::string demoReportJson(const DemoResult& result);

} // namespace velmora::tool
