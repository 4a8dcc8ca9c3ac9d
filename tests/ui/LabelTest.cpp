// The texts the frame shows for each state, which no pixel probe can read: button labels and
// their lit look, the role's name and the reference status line.
#include "EditorFrame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace velmora
{
namespace
{

// One row of the button table. `set` changes a default-built EditorState, then buttonView for
// `button` must return exactly this label and lit flag. Fields that a row doesn't set keep their
// defaults, so a row has to set whatever its expectation depends on.
struct ButtonCase
{
    const char* name;
    std::function<void(EditorState&)> set;
    FrameButton button;
    // Compared by content, so a single different letter, space or capital fails the row.
    const char* label;
    // Checked apart from the label because the two can disagree: at bypass 0.5 the button reads
    // "PROCESAMIENTO ACTIVO" yet stays dark.
    bool active;
};

// Stores the value raw, with no clamping or rounding, so that rows can feed NaN, 1e30 or 0.5 to
// the label code. The index isn't checked either; it must be one of the kParam constants.
void param(EditorState& s, uint32_t index, float value)
{
    s.params[index] = value;
}

// The role is truncated and held to the table: 2.7 reads as 2, 9 and 1e30 give the last name, -3
// and NaN the first. Converting NaN or 1e30 straight to an integer is undefined in C++, so the
// limits have to be applied before the conversion. A switch at 0.5 still shows its "off" label.
// For the reference button only pending and ready have labels of their own; insufficient and
// failed go back to the loading label, as with no reference.
const ButtonCase kButtonCases[] = {
    {"role 0", [](EditorState& s) { param(s, kParamRole, 0.0f); }, FrameButton::Role, "MEZCLA",
     true},
    {"role 3.0", [](EditorState& s) { param(s, kParamRole, 3.0f); }, FrameButton::Role,
     "INSTRUMENTAL", true},
    {"role 5.0", [](EditorState& s) { param(s, kParamRole, 5.0f); }, FrameButton::Role, "PREMASTER",
     true},
    {"role 2.7 truncates", [](EditorState& s) { param(s, kParamRole, 2.7f); }, FrameButton::Role,
     "COROS / BACKING", true},
    {"role NaN", [](EditorState& s) { param(s, kParamRole, std::nanf("")); }, FrameButton::Role,
     "MEZCLA", true},
    {"role 9 beyond the table", [](EditorState& s) { param(s, kParamRole, 9.0f); },
     FrameButton::Role, "PREMASTER", true},
    {"role 1e30, beyond any whole number", [](EditorState& s) { param(s, kParamRole, 1e30f); },
     FrameButton::Role, "PREMASTER", true},
    {"role -3", [](EditorState& s) { param(s, kParamRole, -3.0f); }, FrameButton::Role, "MEZCLA",
     true},
    {"analysis idle", [](EditorState& s) { s.analysisActive = false; }, FrameButton::Analyze,
     "AUTO ANALYZE", false},
    {"analysis running", [](EditorState& s) { s.analysisActive = true; }, FrameButton::Analyze,
     "DETENER ANALISIS", true},
    {"no reference", [](EditorState& s) { s.referenceStatus = kReferenceNone; },
     FrameButton::Reference, "CARGAR REF WAV", false},
    {"reference pending", [](EditorState& s) { s.referenceStatus = kReferencePending; },
     FrameButton::Reference, "LEYENDO WAV", false},
    {"reference ready", [](EditorState& s) { s.referenceStatus = kReferenceReady; },
     FrameButton::Reference, "CAMBIAR REF WAV", false},
    {"reference insufficient", [](EditorState& s) { s.referenceStatus = kReferenceInsufficient; },
     FrameButton::Reference, "CARGAR REF WAV", false},
    {"reference failed", [](EditorState& s) { s.referenceStatus = kReferenceFailed; },
     FrameButton::Reference, "CARGAR REF WAV", false},
    {"before 1", [](EditorState& s) { param(s, kParamBefore, 1.0f); }, FrameButton::Before, "ANTES",
     true},
    {"before 0", [](EditorState& s) { param(s, kParamBefore, 0.0f); }, FrameButton::Before,
     "DESPUES", false},
    {"before 0.5", [](EditorState& s) { param(s, kParamBefore, 0.5f); }, FrameButton::Before,
     "DESPUES", false},
    {"match 1", [](EditorState& s) { param(s, kParamMatch, 1.0f); }, FrameButton::Match,
     "LEVEL MATCH: SI", true},
    {"match 0", [](EditorState& s) { param(s, kParamMatch, 0.0f); }, FrameButton::Match,
     "LEVEL MATCH: NO", false},
    {"match 0.5", [](EditorState& s) { param(s, kParamMatch, 0.5f); }, FrameButton::Match,
     "LEVEL MATCH: NO", false},
    {"bypass 1: the original heard, dark", [](EditorState& s) { param(s, kParamBypass, 1.0f); },
     FrameButton::Bypass, "BYPASS / ORIGINAL", false},
    {"bypass 0: the processing heard, lit", [](EditorState& s) { param(s, kParamBypass, 0.0f); },
     FrameButton::Bypass, "PROCESAMIENTO ACTIVO", true},
    {"bypass 0.5", [](EditorState& s) { param(s, kParamBypass, 0.5f); }, FrameButton::Bypass,
     "PROCESAMIENTO ACTIVO", false},
    {"listen 1", [](EditorState& s) { param(s, kParamListen, 1.0f); }, FrameButton::Listen,
     "SALIR DE ESCUCHA", true},
    {"listen 0", [](EditorState& s) { param(s, kParamListen, 0.0f); }, FrameButton::Listen,
     "ESCUCHAR REGION", false},
    {"listen 0.5", [](EditorState& s) { param(s, kParamListen, 0.5f); }, FrameButton::Listen,
     "ESCUCHAR REGION", false},
    {"main page shown: the toggle offers the advanced one",
     [](EditorState& s) { s.advancedPage = false; }, FrameButton::Page, "CONTROLES AVANZADOS",
     false},
    {"advanced page shown: the toggle offers the main one",
     [](EditorState& s) { s.advancedPage = true; }, FrameButton::Page, "CONTROLES PRINCIPALES",
     false},
};

TEST(FrameLabels, ButtonsReadAndLightByState)
{
    for (const ButtonCase& c : kButtonCases)
    {
        // Built anew for each row, so no setting leaks into the next and the order of the rows
        // doesn't matter.
        EditorState state;
        c.set(state);
        const ButtonView view = buttonView(state, c.button);
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses. Both checks are non-fatal and print the row's name, so one run reports every
        // failing row.
        EXPECT_STREQ(view.label, c.label) << c.name;
        EXPECT_EQ(view.active, c.active) << c.name;
    }
}

// These buttons must stay dark even while an analysis runs and a reference is ready. Page is tried
// here only with the default page; the table above covers both of its states.
TEST(FrameLabels, CommandButtonsNeverLight)
{
    EditorState state;
    state.analysisActive = true;
    state.referenceStatus = kReferenceReady;
    for (FrameButton b : {FrameButton::Suggest, FrameButton::Apply, FrameButton::AutoFix,
                          FrameButton::Reference, FrameButton::Fusion, FrameButton::Undo,
                          FrameButton::Redo, FrameButton::Reset, FrameButton::Page})
        EXPECT_FALSE(buttonView(state, b).active) << buttonView(state, b).label;
}

// One row of the status line table. The live rate isn't a column, since the test fixes it at 48000
// Hz.
struct StatusCase
{
    const char* name;
    ReferenceStatus status;
    // Matters only once the reference is ready; the other rows keep 48000 so that the status alone
    // decides their text.
    float referenceRate;
    bool liveReliable;
    const char* text;
};

// Rates must match exactly: 48001 beside 48000 already gives the sample rate warning, with no
// tolerance. Pending shows the same neutral text as no reference, and so does a status code
// outside the known ones, here 7.
const StatusCase kStatusCases[] = {
    {"none", kReferenceNone, 48000.0f, true, "Confianza: indicios; no juicio artistico."},
    {"pending", kReferencePending, 48000.0f, true, "Confianza: indicios; no juicio artistico."},
    {"ready, same rate", kReferenceReady, 48000.0f, true,
     "Referencia lista: espectro a igual RMS."},
    // The status does not wait for the live analysis to become reliable; the line does.
    {"ready, same rate, live not yet reliable", kReferenceReady, 48000.0f, false,
     "Referencia lista: espectro a igual RMS."},
    {"ready at 44100 Hz beside 48000 Hz", kReferenceReady, 44100.0f, true,
     "Referencia lista. Usa el mismo sample rate."},
    {"ready one hertz apart", kReferenceReady, 48001.0f, true,
     "Referencia lista. Usa el mismo sample rate."},
    {"insufficient", kReferenceInsufficient, 48000.0f, true,
     "Referencia: necesita al menos 6 s con audio."},
    {"failed", kReferenceFailed, 48000.0f, true, "Referencia: WAV no admitido / no encontrado."},
    {"an unknown code", static_cast<ReferenceStatus>(7), 48000.0f, true,
     "Confianza: indicios; no juicio artistico."},
};

TEST(FrameLabels, StatusLineFollowsTheReference)
{
    for (const StatusCase& c : kStatusCases)
    {
        EditorState state;
        state.referenceStatus = c.status;
        // Held constant so that a row chooses between equal and different rates through
        // referenceRate alone.
        state.liveSnapshot.sampleRate = 48000.0f;
        state.liveSnapshot.reliable = c.liveReliable;
        state.referenceSnapshot.sampleRate = c.referenceRate;
        EXPECT_STREQ(referenceStatusText(state), c.text) << c.name;
    }
}

} // namespace
} // namespace velmora
