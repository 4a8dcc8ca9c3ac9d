// Where the editor's controls stand on its fixed design canvas. The frame draws these
// rectangles and the pointer handling tests the same ones, so a button can never be drawn in
// one place and clicked in another. All figures are design units.
#pragma once

#include "Parameters.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

constexpr float kDesignWidth = 1200.0f;
constexpr float kDesignHeight = 875.0f;

constexpr float kButtonHeight = 32.0f;

// Top-left corner and width of a button; every button is kButtonHeight tall.
struct ButtonRect
{
    float x;
    float y;
    float w;

    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + kButtonHeight; }
};

// Action row.
constexpr ButtonRect kRoleButton{30.0f, 108.0f, 250.0f};
constexpr ButtonRect kAnalyzeButton{290.0f, 108.0f, 200.0f};
constexpr ButtonRect kSuggestButton{500.0f, 108.0f, 210.0f};
constexpr ButtonRect kApplyButton{720.0f, 108.0f, 210.0f};
constexpr ButtonRect kAutoFixButton{940.0f, 108.0f, 230.0f};

// Spectrum panel.
constexpr ButtonRect kReferenceButton{950.0f, 158.0f, 205.0f};

// Right panel.
constexpr ButtonRect kFusionButton{825.0f, 317.0f, 330.0f};
constexpr ButtonRect kUndoButton{825.0f, 359.0f, 158.0f};
constexpr ButtonRect kRedoButton{993.0f, 359.0f, 162.0f};
constexpr ButtonRect kResetButton{825.0f, 401.0f, 330.0f};
constexpr ButtonRect kBeforeButton{825.0f, 443.0f, 158.0f};
constexpr ButtonRect kMatchButton{993.0f, 443.0f, 162.0f};
constexpr ButtonRect kBypassButton{825.0f, 485.0f, 330.0f};

// Bottom row.
constexpr ButtonRect kPageButton{30.0f, 800.0f, 230.0f};
constexpr ButtonRect kListenButton{940.0f, 800.0f, 230.0f};

// Health list: row i is centred on kListFirstRowY + kListRowHeight * i; clicks count rows from
// kListTop, the top of the first row's selection box.
constexpr float kListLeft = 45.0f;
constexpr float kListRight = 790.0f;
constexpr float kListTop = 365.0f;
constexpr float kListBottom = 565.0f; // exclusive
constexpr float kListRowHeight = 25.0f;
constexpr float kListFirstRowY = 373.0f;
// A click right of this on a row with a listening frequency auditions the region ("OIR").
constexpr float kListListenX = 690.0f;

// Knob centres, slot 0 first; a press hits a knob strictly inside this radius.
struct KnobCentre
{
    float x;
    float y;
};

constexpr uint32_t kKnobSlotCount = 8;
constexpr std::array<KnobCentre, kKnobSlotCount> kKnobCentres = {{
    {165.0f, 630.0f},
    {455.0f, 630.0f},
    {745.0f, 630.0f},
    {1035.0f, 630.0f},
    {165.0f, 732.0f},
    {455.0f, 732.0f},
    {745.0f, 732.0f},
    {1035.0f, 732.0f},
}};
constexpr float kKnobHitRadius = 40.0f;

// One knob of a page: the parameter it shows and edits, and its caption.
struct KnobSlot
{
    int32_t parameter;
    const char* label;
};

// A slot names its parameter by the table's symbol, so that reordering the table cannot rewire
// a knob. An unknown symbol, or one that names a meter, stops the build: the throw is not a
// constant expression.
constexpr KnobSlot knob(const char* symbol, const char* label)
{
    return parameterIndex(symbol) < kInputParameterCount
               ? KnobSlot{static_cast<int32_t>(parameterIndex(symbol)), label}
               : throw "a knob names an input parameter by its symbol";
}

using KnobPage = std::array<KnobSlot, kKnobSlotCount>;

// The main page, then the advanced page.
constexpr std::array<KnobPage, 2> kKnobPages = {{
    {{
        knob("intensity", "INTENSIDAD"),
        knob("low", "GRAVES"),
        knob("resonance", "RESONANCIA"),
        knob("presence", "VOCAL PRESENCE"),
        knob("ess", "SUAVIZAR ESES"),
        knob("glue", "GLUE"),
        knob("depth", "DEPTH"),
        knob("width", "ANCHURA"),
    }},
    {{
        knob("res_hz", "RESONANCIA / HZ"),
        knob("punch", "TRANSITORIOS"),
        knob("color", "COLOR"),
        knob("input", "ENTRADA / DB"),
        knob("output", "SALIDA / DB"),
        knob("mix", "MEZCLA / %"),
        knob("intensity", "INTENSIDAD"),
        knob("listen_hz", "ESCUCHA / HZ"),
    }},
}};

} // namespace velmora
