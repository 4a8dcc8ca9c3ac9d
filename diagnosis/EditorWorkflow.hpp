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
#include "EditorLayout.hpp"
#include "Parameters.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{

// The plug-in's engine-access operations as the editor sees them. The real editor adapts the
// plug-in object's access interface to this; each call copies out of the engine.
class EngineView
{
public:
    virtual ~EngineView() = default;

    virtual AnalysisSnapshot getAnalysisSnapshot() const = 0;
    // Any of the 24 parameter values, meters included; 0 beyond the table.
    virtual float readParameter(uint32_t index) const = 0;
    virtual bool isAnalysisActive() const = 0;
    // Frames dropped since the live analysis last restarted; 0 means none.
    virtual uint32_t hasLostSamples() const = 0;
    virtual AnalysisSnapshot getReferenceSnapshot() const = 0;
    // 0 none, 1 pending, 2 ready, 3 insufficient, 4 failed.
    virtual int32_t getReferenceStatus() const = 0;
};

// EngineView over any object that offers the six access operations under the same names, such
// as the plug-in object itself; it only forwards, so it may be made afresh on every tick.
template <class Access> class EngineViewOf final : public EngineView
{
public:
    explicit EngineViewOf(const Access& engineAccess) : access(engineAccess) {}

    AnalysisSnapshot getAnalysisSnapshot() const override { return access.getAnalysisSnapshot(); }
    float readParameter(uint32_t index) const override { return access.readParameter(index); }
    bool isAnalysisActive() const override { return access.isAnalysisActive(); }
    uint32_t hasLostSamples() const override { return access.hasLostSamples(); }
    AnalysisSnapshot getReferenceSnapshot() const override { return access.getReferenceSnapshot(); }
    int32_t getReferenceStatus() const override { return access.getReferenceStatus(); }

private:
    const Access& access;
};

// What the workflow asks of the framework: the host must see every parameter change inside an
// edit gesture, and commands to the engine travel as state values.
class EditorHost
{
public:
    virtual ~EditorHost() = default;

    // Begins (true) or ends (false) the host's edit gesture on a parameter.
    virtual void editParameter(uint32_t index, bool started) = 0;
    virtual void setParameterValue(uint32_t index, float value) = 0;
    virtual void setState(const char* key, const char* value) = 0;
    // Opens the native browser for one existing file, starting in the current directory with
    // the default filters; false when it could not be opened.
    virtual bool openFileBrowser(const char* title) = 0;
    virtual void repaint() = 0;
};

// History depth: at most this many steps between the undo and redo sides together.
constexpr uint32_t kHistoryCapacity = 64;

// Framework button numbering: 1 is the primary (left) button.
constexpr uint32_t kPrimaryButton = 1;

// Everything the editor knows; none of it outlives the window or is saved with the project.
struct EditorState
{
    // Mirror of all 24 parameters, meters included.
    std::array<float, kParameterCount> params = defaultParameters();
    AnalysisSnapshot liveSnapshot;
    AnalysisSnapshot referenceSnapshot;
    int32_t referenceStatus = 0;
    bool referenceBrowsePending = false;
    DiagnosisResult diagnosis;
    std::vector<ParameterSet> undoStack; // oldest first
    std::vector<ParameterSet> redoStack; // newest last
    std::array<bool, kMaxFindings> selected{};
    int32_t dragParameter = -1;
    float dragStartY = 0.0f;     // design units
    float dragStartValue = 0.0f; // in the parameter's unit
    bool advancedPage = false;
    bool analysisActive = false;
    std::string message = "Analiza una seccion representativa antes de solicitar correcciones.";
    uint32_t analyzeCounter = 0;
    std::array<KnobPage, 2> knobPages = kKnobPages;

    static std::array<float, kParameterCount> defaultParameters()
    {
        std::array<float, kParameterCount> values{};
        for (uint32_t i = 0; i < kParameterCount; ++i)
            values[i] = kParameters[i].defaultValue;
        return values;
    }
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
