// One frame of the editor, drawn from the workflow's state with the framework's NanoVG. The
// editor window's `onNanoDisplay` and the off-screen renderer call the same functions, so what a
// test or a tool renders is what the user sees. Every rectangle comes from EditorLayout.hpp,
// the one the pointer handling tests.
//
// Editor thread, or whichever thread owns the NanoVG context; drawing reads the state and
// changes none of it, and allocates nothing.
#pragma once

#include "EditorLayout.hpp"
#include "EditorWorkflow.hpp"

#include "NanoVG.hpp"

#include <cstdint>

namespace velmora
{

using Canvas = DGL_NAMESPACE::NanoVG;

// Draws a whole frame into a NanoVG frame already begun on a widthPx x heightPx surface: the
// design canvas is scaled to fill it.
void drawEditorFrame(Canvas& vg, const EditorState& state, float widthPx, float heightPx);

// The frame's buttons, in drawing order.
enum class FrameButton : uint32_t
{
    Role,
    Analyze,
    Suggest,
    Apply,
    AutoFix,
    Reference,
    Fusion,
    Undo,
    Redo,
    Reset,
    Before,
    Match,
    Bypass,
    Page,
    Listen,
};
constexpr uint32_t kFrameButtonCount = 15;

// A button as the state shows it: where, what it reads and whether it is lit.
struct ButtonView
{
    ButtonRect rect;
    const char* label;
    bool active;
};

ButtonView buttonView(const EditorState& state, FrameButton button);

// The role's name for a `role` value, truncated toward zero; values outside the six roles show
// the nearest one.
const char* roleLabel(float roleValue);

// The right panel's status line.
const char* referenceStatusText(const EditorState& state);

// The widgets and the view's pieces, drawn on the design canvas with the font already chosen.
// Each leaves colours, stroke width, font size and alignment changed.
void drawButton(Canvas& vg, const char* label, bool active, float x, float y, float w);
void drawKnob(Canvas& vg, const EditorState& state, const KnobSlot& slot, float cx, float cy);
void drawSpectrumTitle(Canvas& vg);
void drawSpectrum(Canvas& vg, const EditorState& state);
// The readout beside the band under the pointer; nothing when there is none.
void drawSpectrumReadout(Canvas& vg, const EditorState& state);
void drawStatisticsLine(Canvas& vg, const AnalysisSnapshot& live);
void drawStatusLine(Canvas& vg, const EditorState& state);
void drawMetersLine(Canvas& vg, const EditorState& state);

} // namespace velmora
