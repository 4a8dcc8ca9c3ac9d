// The editor's workflow without a window: its state record, the diagnosis and proposal
// commands, the parameter history, the pointer handling on the design canvas, the file-browser
// result, and the parameter notification and idle copy. The framework editor forwards its hooks
// here and draws from `state()`; tests drive it directly with a recording host.
//
// Editor thread only. Every hook and command runs to completion before the next one starts, and
// the only way out is through `EditorHost` (the host and the framework) and the only way in from
// the engine is `EngineView`.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "Diagnosis.hpp"
#include "EditorInterfaces.hpp"
#include "EditorLayout.hpp"
#include "EngineCodes.hpp"
#include "Parameters.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{

// History depth: at most this many steps between the undo and redo sides together.
constexpr uint32_t kHistoryCapacity = 64;

// Framework button numbering: 1 is the primary (left) button.
constexpr uint32_t kPrimaryButton = 1;

// Everything the editor knows; none of it outlives the window or is saved with the project.
struct EditorState
{
    // Mirror of all 24 parameters, meters included.
    std::array<float, kParameterCount> params = defaultParameterValues();
    AnalysisSnapshot liveSnapshot;
    AnalysisSnapshot referenceSnapshot;
    ReferenceStatus referenceStatus = kReferenceNone;
    bool referenceBrowsePending = false;
    DiagnosisResult diagnosis;
    std::vector<ParameterSet> undoStack; // oldest first
    std::vector<ParameterSet> redoStack; // newest last
    std::array<bool, kMaxFindings> selected{};
    // The spectrum band whose column the pointer rests on, -1 for none: the spectrum shows a
    // readout of it. Drawing only; nothing else depends on it.
    int32_t hoverBand = -1;
    int32_t dragParameter = -1;
    float dragStartY = 0.0f;     // design units
    float dragStartValue = 0.0f; // in the parameter's unit
    bool advancedPage = false;
    bool analysisActive = false;
    std::string message = "Analiza una seccion representativa antes de solicitar correcciones.";
    uint32_t analyzeCounter = 0;
    std::array<KnobPage, 2> knobPages = kKnobPages;
};

class EditorWorkflow
{
public:
    explicit EditorWorkflow(EditorHost& host);

    EditorWorkflow(const EditorWorkflow&) = delete;
    EditorWorkflow& operator=(const EditorWorkflow&) = delete;

    const EditorState& state() const { return record; }

    // The role the mirror holds, truncated to the whole number the rules and fusion read.
    int32_t role() const;

    // Framework hooks. Pointer positions are in window pixels, the window being width x height
    // pixels; each returns whether the event was handled.
    void parameterChanged(uint32_t index, float value);
    // engine is null while the editor has no plug-in object to read.
    void uiIdle(const EngineView* engine);
    bool onMouse(uint32_t button, bool press, double x, double y, uint32_t width, uint32_t height);
    bool onMotion(double x, double y, uint32_t width, uint32_t height);
    // filename is null when the user cancelled the browser.
    void uiFileBrowserSelected(const char* filename);

    // A primary press at a point of the design canvas; true when a region took it.
    bool pressAt(float x, float y);

    // Commands.
    void suggestFixes();
    void applySelected();
    void autoFix();
    void smartFusion();
    void commitParameter(uint32_t index, float value);
    void pushHistory();
    void stepHistory(bool redo);
    void resetProcessing();
    void startOrStopAnalysis();
    // Flips the selection of an actionable row below the diagnosis count; other rows ignore it.
    void toggleSelection(uint32_t row);
    // Ends a knob drag in progress, closing its gesture; nothing when no drag runs. The editor
    // also calls it when it closes, so that no gesture stays open in the host.
    bool endDrag();

private:
    bool pressActionRow(float x);
    bool pressHealthList(float x, float y);
    bool pressRightPanel(float x, float y);
    void listenToRegion(float frequencyHz);
    void startDrag(uint32_t slot, float y);
    void referenceBrowse();

    EditorHost& host;
    EditorState record;
};

} // namespace velmora
