// The editor's workflow without a window, for the command-line host: it diagnoses one snapshot
// with the editor's own commands and records the parameter changes the editor would send.
#pragma once

#include "EditorWorkflow.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace velmora::tool
{

// What the plug-in object would serve the editor's idle tick at some moment of a session: its
// snapshots, reference status and parameter values, held still.
class FixedEngine final : public EngineView
{
public:
    AnalysisSnapshot getAnalysisSnapshot() const override { return live; }
    float readParameter(uint32_t index) const override
    {
        return index < kParameterCount ? params[index] : 0.0f;
    }
    bool isAnalysisActive() const override { return false; }
    uint32_t hasLostSamples() const override { return lostFrames; }
    AnalysisSnapshot getReferenceSnapshot() const override { return reference; }
    ReferenceStatus getReferenceStatus() const override { return referenceStatus; }

    AnalysisSnapshot live;
    AnalysisSnapshot reference;
    std::array<float, kParameterCount> params = defaultParameterValues();
    uint32_t lostFrames = 0;
    ReferenceStatus referenceStatus = kReferenceNone;
};

class ToolEditor
{
public:
    // `parameters` are the plug-in's 24 values as the editor's idle tick would copy them.
    ToolEditor(const AnalysisSnapshot& snapshot,
               const std::array<float, kParameterCount>& parameters);
    // The editor after one idle tick on `engine`.
    explicit ToolEditor(const EngineView& engine);

    EditorWorkflow& workflow() { return editor; }
    const EditorState& state() const { return editor.state(); }

    // Every value the editor committed to the host, in order.
    const std::vector<std::pair<uint32_t, float>>& changes() const { return recorder.changes; }

    // Suggests fixes, then selects exactly the rows with these titles and applies them.
    // Throws UsageError for a title that is not an actionable row of the diagnosis.
    void applyTitles(const std::vector<std::string>& titles);

    // Suggests fixes, then selects exactly the rows with these titles (see `rowsNamed`).
    void selectTitles(const std::vector<std::string>& titles);

private:
    struct Recorder final : EditorHost
    {
        void editParameter(uint32_t, bool) override {}
        void setParameterValue(uint32_t index, float value) override
        {
            changes.emplace_back(index, value);
        }
        void setState(const char*, const char*) override {}
        bool openFileBrowser(const char*) override { return false; }
        void repaint() override {}

        std::vector<std::pair<uint32_t, float>> changes;
    };

    Recorder recorder;
    EditorWorkflow editor{recorder};
};

// Splits "A,B,C" at the commas.
std::vector<std::string> splitList(const std::string& list);

// The actionable rows named by `titles`, matched in any case, by the plug-in's title or its
// English one. Throws UsageError for a title that names none, listing the proposals this
// diagnosis offers.
std::array<bool, kMaxFindings> rowsNamed(const EditorState& state,
                                         const std::vector<std::string>& titles);

// Makes the selection exactly `wanted`, row by row, as clicks on the selection boxes would.
void selectRows(EditorWorkflow& editor, const std::array<bool, kMaxFindings>& wanted);

} // namespace velmora::tool
