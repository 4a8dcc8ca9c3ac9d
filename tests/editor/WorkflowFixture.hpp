// A recording host, a scripted engine and a fixture that drives the editor's workflow the way
// the framework editor does, with no window and no plug-in.
#pragma once

#include "EditorWorkflow.hpp"
#include "Snapshots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::test
{

struct HostCall
{
    enum Kind
    {
        BeginGesture,
        EndGesture,
        SetValue,
        SetState,
        OpenBrowser,
        Repaint,
    };

    Kind kind;
    // Calls that carry no parameter leave this at 0, which is also a real index, so look at the
    // kind first.
    uint32_t index = 0;
    float value = 0.0f;
    std::string key;  // state key, or the browser's title
    std::string text; // state value
};

// Calls of all kinds share one list, which preserves their order across kinds, such as a value
// between its gesture's begin and end.
class RecordingHost : public EditorHost
{
public:
    void editParameter(uint32_t index, bool started) override
    {
        calls.push_back(
            {started ? HostCall::BeginGesture : HostCall::EndGesture, index, 0.0f, {}, {}});
    }
    void setParameterValue(uint32_t index, float value) override
    {
        calls.push_back({HostCall::SetValue, index, value, {}, {}});
    }
    void setState(const char* key, const char* value) override
    {
        // The strings are copied into the record, so they outlive the caller's buffers. Neither
        // pointer may be null, as std::string cannot be built from one.
        calls.push_back({HostCall::SetState, 0, 0.0f, key, value});
    }
    bool openFileBrowser(const char* title) override
    {
        calls.push_back({HostCall::OpenBrowser, 0, 0.0f, title, {}});
        // The attempt is recorded even when the answer is false, so a test can see both the
        // request and how a refusal is handled.
        return browserOpens;
    }
    void repaint() override { calls.push_back({HostCall::Repaint, 0, 0.0f, {}, {}}); }

    // Returns copies in the order the calls were made, or an empty list when none match.
    std::vector<HostCall> of(HostCall::Kind kind) const
    {
        std::vector<HostCall> found;
        for (const HostCall& call : calls)
            if (call.kind == kind)
                found.push_back(call);
        return found;
    }
    // Indices of the values sent, in the order sent.
    std::vector<uint32_t> valueIndices() const
    {
        std::vector<uint32_t> indices;
        for (const HostCall& call : of(HostCall::SetValue))
            indices.push_back(call.index);
        return indices;
    }
    bool endsWithRepaint() const
    {
        // The emptiness test must come first, because back() on an empty vector is undefined.
        return !calls.empty() && calls.back().kind == HostCall::Repaint;
    }

    std::vector<HostCall> calls;
    bool browserOpens = true;
};

// Each operation returns the field as it stands, with no limits applied, so a test can report
// values outside a parameter's range.
class ScriptedEngine : public EngineView
{
public:
    // Starting from the defaults means that a first idle tick leaves a fresh editor's parameters
    // unchanged.
    ScriptedEngine() : params(defaultParameterValues()) {}

    AnalysisSnapshot getAnalysisSnapshot() const override { return live; }
    float readParameter(uint32_t index) const override
    {
        // An index past the table reads as 0 instead of running off the array.
        return index < kParameterCount ? params[index] : 0.0f;
    }
    bool isAnalysisActive() const override { return active; }
    uint32_t hasLostSamples() const override { return lostFrames; }
    AnalysisSnapshot getReferenceSnapshot() const override { return reference; }
    ReferenceStatus getReferenceStatus() const override { return referenceStatus; }

    AnalysisSnapshot live;
    AnalysisSnapshot reference;
    std::array<float, kParameterCount> params;
    bool active = false;
    uint32_t lostFrames = 0;
    ReferenceStatus referenceStatus = kReferenceNone;
};

// GoogleTest builds a new fixture object for each test, so history, messages and recorded calls do
// not carry over.
class WorkflowTest : public ::testing::Test
{
protected:
    // The design canvas at one pixel per unit.
    static constexpr uint32_t kWidth = 1200;
    static constexpr uint32_t kHeight = 875;

    // This refers to the live record, so copy whatever must be compared across a command.
    const EditorState& st() const { return workflow.state(); }

    // The engine's live snapshot reaches the editor on its next idle tick.
    void analyse(const AnalysisSnapshot& snapshot)
    {
        engine.live = snapshot;
        workflow.uiIdle(&engine);
    }
    // The mirror as the host or the plug-in would set it; the engine agrees, so an idle tick
    // keeps it.
    void setParameter(uint32_t index, float value)
    {
        engine.params[index] = value;
        // The mirror is limited here but the engine keeps the raw value: a resonance of 9 reads as
        // 6 until the next idle tick brings 9 back. Stay within the range unless that is intended.
        workflow.parameterChanged(index, value);
    }
    bool press(float x, float y)
    {
        return workflow.onMouse(kPrimaryButton, true, x, y, kWidth, kHeight);
    }
    // The release is sent at the origin, away from the control that was pressed, so it has to end
    // the press wherever the pointer is.
    bool release() { return workflow.onMouse(kPrimaryButton, false, 0.0, 0.0, kWidth, kHeight); }
    // The horizontal position is fixed at 0, so drags made through this helper vary in height
    // alone.
    bool motion(float y) { return workflow.onMotion(0.0, y, kWidth, kHeight); }

    RecordingHost host;
    ScriptedEngine engine;
    // Declared after the host because members are built in declaration order and the workflow
    // needs the host at construction.
    EditorWorkflow workflow{host};
};

// Design coordinates of the health-list row's centre line.
inline float rowY(uint32_t row)
{
    // Row 0 lies on the first row's line, and row 2 lies two row heights below it.
    return kListFirstRowY + kListRowHeight * static_cast<float>(row);
}

// The expected texts are spelled out here, so a changed wording in the editor fails the tests that
// compare it. Being inline, each constant is one object shared by the test files that include this
// header.
inline const char* const kMsgPreselection =
    "Solo se preseleccionan ajustes de alta confianza. Escucha y elige los demas.";
inline const char* const kMsgNoEvidence =
    "Falta audio representativo; analiza al menos 6 segundos.";
inline const char* const kMsgApplyRefused = "Primero analiza y solicita propuestas.";
inline const char* const kMsgApplied =
    "Propuestas seleccionadas aplicadas. Compara al mismo nivel.";
inline const char* const kMsgFusion =
    "FUSION es un punto de partida creativo; ajustalo escuchando. No separa voces.";
inline const char* const kMsgHistoryEnd = "No hay mas cambios en esa direccion.";
inline const char* const kMsgReset =
    "Procesamiento reiniciado; diagnostico conservado para comparar.";
inline const char* const kMsgAnalysis =
    "Reproduce 12 segundos representativos en el DAW. Minimo para propuestas: 6 segundos.";
inline const char* const kMsgRegion =
    "Escucha de region: pulsa SALIR DE ESCUCHA para volver a la mezcla.";
inline const char* const kMsgReference =
    "Analizando referencia WAV (hasta 60 s). No modifica tu audio.";
// An idle tick sets this text while the engine's lost count is not zero, replacing whatever a
// command wrote.
inline const char* const kMsgLostSamples =
    "El analisis perdio muestras. Repite con menos carga de CPU; no apliques propuestas.";
inline const char* const kMsgInitial =
    "Analiza una seccion representativa antes de solicitar correcciones.";

} // namespace velmora::test
