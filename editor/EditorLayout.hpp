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
constexpr float kButtonTextSize = 11.0f; // the label, centred in the button

// A panel: a rounded rectangle on the background that groups controls. What stands inside a
// panel is placed from the panel's corner, so that moving the panel moves its contents.
struct PanelRect
{
    float x;
    float y;
    float w;
    float h;

    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + h; }
};

constexpr PanelRect kSpectrumPanel{30.0f, 154.0f, 1140.0f, 135.0f};
constexpr PanelRect kHealthPanel{30.0f, 302.0f, 760.0f, 270.0f};
constexpr PanelRect kRightPanel{810.0f, 302.0f, 360.0f, 270.0f};

// Top-left corner and width of a button; every button is kButtonHeight tall.
struct ButtonRect
{
    float x;
    float y;
    float w;

    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + kButtonHeight; }
};

// Where a text stands and how tall it is; the frame gives each its alignment.
struct TextAnchor
{
    float x;
    float y;
    float size;
};

// Header.
constexpr float kEmblemX = 32.0f;
constexpr float kEmblemY = 15.0f;
constexpr TextAnchor kMakerAnchor{90.0f, 33.0f, 14.0f};
constexpr TextAnchor kProductAnchor{90.0f, 71.0f, 32.0f};
constexpr TextAnchor kVersionAnchor{1170.0f, 34.0f, 10.0f}; // right-aligned

// Action row.
constexpr ButtonRect kRoleButton{30.0f, 108.0f, 250.0f};
constexpr ButtonRect kAnalyzeButton{290.0f, 108.0f, 200.0f};
constexpr ButtonRect kSuggestButton{500.0f, 108.0f, 210.0f};
constexpr ButtonRect kApplyButton{720.0f, 108.0f, 210.0f};
constexpr ButtonRect kAutoFixButton{940.0f, 108.0f, 230.0f};

// Spectrum panel.
constexpr ButtonRect kReferenceButton{kSpectrumPanel.x + 920.0f, kSpectrumPanel.y + 4.0f, 205.0f};
constexpr TextAnchor kSpectrumTitleAnchor{kSpectrumPanel.x + 15.0f, kSpectrumPanel.y + 18.0f,
                                          10.0f};
constexpr TextAnchor kLowFrequencyAnchor{kSpectrumPanel.x + 15.0f, kSpectrumPanel.y + 128.0f,
                                         9.0f};
constexpr TextAnchor kHighFrequencyAnchor{kSpectrumPanel.right() - 20.0f,
                                          kSpectrumPanel.y + 128.0f, 9.0f}; // right-aligned

// Spectrum plot: band i's column starts at kBandLeft + kBandPitch * i and is kBandWidth wide;
// the reference line joins points kLinePointInset into each column. Levels rise from the
// baseline, kSpectrumSpan units for the whole range.
constexpr float kBandLeft = kSpectrumPanel.x + 15.0f;
constexpr float kBandPitch = 34.8f;
constexpr float kBandWidth = 25.0f;
constexpr float kLinePointInset = 12.0f;
constexpr float kLinePointLeft = kBandLeft + kLinePointInset;
constexpr float kSpectrumBaseline = kSpectrumPanel.y + 119.0f;
constexpr float kSpectrumSpan = 82.0f;
constexpr float kSpectrumTop = kSpectrumBaseline - kSpectrumSpan;

constexpr float bandColumnLeft(uint32_t band)
{
    return kBandLeft + kBandPitch * float(band);
}

// The band whose column the pointer rests on: the column widened by half the gap on each side,
// from the top of the plot to just under the baseline, where bands without data are marked.
// -1 anywhere else.
constexpr float kBandHoverBelow = 4.0f;
constexpr int32_t spectrumBandAt(float x, float y, uint32_t bandCount)
{
    if (!(y >= kSpectrumTop && y < kSpectrumBaseline + kBandHoverBelow))
        return -1;
    const float halfGap = (kBandPitch - kBandWidth) / 2.0f;
    const float position = (x - (kBandLeft - halfGap)) / kBandPitch;
    if (!(position >= 0.0f && position < float(bandCount)))
        return -1;
    return static_cast<int32_t>(position);
}

// The readout beside a hovered band: this far from its column, its lines this far apart.
constexpr float kReadoutGap = 6.0f;
constexpr float kReadoutTop = kSpectrumTop + 3.0f;
constexpr float kReadoutLineHeight = 13.0f;
constexpr float kReadoutPadding = 6.0f;
constexpr float kReadoutTextSize = 9.0f;

// Health panel.
constexpr TextAnchor kHealthTitleAnchor{kHealthPanel.x + 15.0f, kHealthPanel.y + 21.0f, 15.0f};
constexpr TextAnchor kStatisticsAnchor{kHealthPanel.x + 15.0f, kHealthPanel.y + 46.0f, 10.0f};

// Health list: row i is centred on kListFirstRowY + kListRowHeight * i; clicks count rows from
// kListTop, the top of the first row's selection box.
constexpr float kListLeft = kHealthPanel.x + 15.0f;
constexpr float kListRight = kHealthPanel.right();
constexpr float kListTop = kHealthPanel.y + 63.0f;
constexpr float kListBottom = kHealthPanel.y + 263.0f; // exclusive
constexpr float kListRowHeight = 25.0f;
constexpr float kListFirstRowY = kHealthPanel.y + 71.0f;
// A click right of this on a row with a listening frequency auditions the region ("OIR").
constexpr float kListListenX = kHealthPanel.x + 660.0f;

// A row's parts: the selection box, the title, the advice and its clip, and the tag, relative
// to the row's centre line for y.
constexpr float kRowBoxLeft = kListLeft;
constexpr float kRowBoxTop = -8.0f;
constexpr float kRowBoxSize = 12.0f;
constexpr TextAnchor kRowTitleAnchor{kHealthPanel.x + 37.0f, 0.0f, 9.0f};
constexpr TextAnchor kRowAdviceAnchor{kHealthPanel.x + 155.0f, 0.0f, 8.5f};
// The advice is cut at kRowAdviceClipRight, short of the tag column. The clip starts left of the
// text: the rasteriser may set a first stem up to a pixel left of the text's x, and NanoVG's clip
// fades over the half pixel inside its edge, so a clip from the text's own x would cut that stem
// away at every window size below the design size (down to 1.5 units a pixel at the smallest).
constexpr float kRowAdviceClipLeft = kRowAdviceAnchor.x - 3.0f;
constexpr float kRowAdviceClipRight = kHealthPanel.x + 655.0f;
constexpr float kRowAdviceClipTop = -10.0f;
constexpr float kRowAdviceClipHeight = 22.0f;
constexpr TextAnchor kRowTagAnchor{kHealthPanel.x + 745.0f, 0.0f, 8.0f}; // right-aligned

// Right panel.
constexpr ButtonRect kFusionButton{kRightPanel.x + 15.0f, kRightPanel.y + 15.0f, 330.0f};
constexpr ButtonRect kUndoButton{kRightPanel.x + 15.0f, kRightPanel.y + 57.0f, 158.0f};
constexpr ButtonRect kRedoButton{kRightPanel.x + 183.0f, kRightPanel.y + 57.0f, 162.0f};
constexpr ButtonRect kResetButton{kRightPanel.x + 15.0f, kRightPanel.y + 99.0f, 330.0f};
constexpr ButtonRect kBeforeButton{kRightPanel.x + 15.0f, kRightPanel.y + 141.0f, 158.0f};
constexpr ButtonRect kMatchButton{kRightPanel.x + 183.0f, kRightPanel.y + 141.0f, 162.0f};
constexpr ButtonRect kBypassButton{kRightPanel.x + 15.0f, kRightPanel.y + 183.0f, 330.0f};
constexpr TextAnchor kStatusAnchor{kRightPanel.x + 15.0f, kRightPanel.y + 241.0f, 10.0f};

// Bottom row.
constexpr ButtonRect kPageButton{30.0f, 800.0f, 230.0f};
constexpr ButtonRect kListenButton{940.0f, 800.0f, 230.0f};
constexpr TextAnchor kMetersAnchor{290.0f, 816.0f, 11.0f};
constexpr TextAnchor kMessageAnchor{30.0f, 856.0f, 10.0f};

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
// A knob's value stands on its centre; its caption this far below.
constexpr float kKnobValueSize = 15.0f;
constexpr float kKnobLabelOffset = 44.0f;
constexpr float kKnobLabelSize = 10.0f;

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
