/*
 * Paints the whole plug-in editor from an EditorState, which it only reads. drawEditorFrame scales
 * the fixed design size to the window and then paints back to front: background, header, buttons,
 * panels and what lies on them. buttonView decides the place, label and lit state of a button
 * apart from drawing it. Spectrum bars, the reference line and the dashes for bands without data
 * share one baseline. Drawing calls change the canvas's current colours, so each step sets its own
 * before it fills or strokes.
 */
#include "EditorFrame.hpp"

#include "BandLayout.hpp"
#include "EditorPalette.hpp"
#include "ReferenceLevel.hpp"
#include "Roles.hpp"
#include "SpectrumReadout.hpp"
#include "TextLine.hpp"
#include "Version.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace velmora
{

namespace
{

using DGL_NAMESPACE::Color;

Color color(const Rgb& c)
{
    return Color(int(c.r), int(c.g), int(c.b));
}

constexpr float kPanelRadius = 8.0f;
constexpr float kButtonRadius = 8.0f;

// Spectrum: levels map linearly, kSpectrumRangeDb over kSpectrumSpan units above the baseline
// at kSpectrumFloorDb.
constexpr float kBandRadius = 2.0f;
// With a range of 80 dB the top is at -10 dB, and -50 dB lands halfway: (-50 + 90) / 80 = 0.5.
constexpr float kSpectrumFloorDb = -90.0f;
constexpr float kSpectrumRangeDb = 80.0f;
constexpr float kReferenceLineWidth = 1.5f;
// A band without data: three dashes across its column, on the baseline.
constexpr float kNoDataDashWidth = 5.0f;
constexpr float kNoDataDashHeight = 1.5f;
constexpr float kNoDataDashPitch = 8.0f;
// The three dashes cover 2.5 to 7.5, 10.5 to 15.5 and 18.5 to 23.5 from the column's left edge; a
// change to width, pitch or count has to keep the last one inside kBandWidth.
constexpr float kNoDataDashInset = 2.5f;
constexpr int kNoDataDashes = 3;
constexpr float kReadoutRadius = 3.0f;

// Knob: a 270-degree track open at the bottom, from the lower left clockwise to the lower right.
constexpr float kKnobRadius = 28.0f;
constexpr float kKnobStrokeWidth = 5.0f;
// Radians, measured clockwise from the right because y grows downwards. 2.356 is about 135
// degrees, the lower left; adding 4.713, about 270 degrees, ends at 405, which is 45 degrees, the
// lower right.
constexpr double kKnobStartAngle = 2.356;
constexpr double kKnobSweep = 4.713;

// The emblem's own coordinates: it is drawn at (kEmblemX, kEmblemY), scaled by kEmblemScale, as the
// maker's initial: a slanted stem and an open chevron beside it, sharing one gradient across the
// whole mark.
constexpr float kEmblemScale = 0.36f;
struct Point
{
    float x, y;
};
constexpr Point kEmblemStem[] = {{-15.0f, 0.0f}, {34.0f, 0.0f}, {22.0f, 216.0f}, {-15.0f, 216.0f}};
constexpr Point kEmblemChevron[] = {{124.0f, 0.0f},  {72.0f, 0.0f},    {38.0f, 108.0f},
                                    {72.0f, 216.0f}, {124.0f, 216.0f}, {84.0f, 108.0f}};
// The two ends are opposite corners of the box around both shapes, x from -15 to 124 and y from 0
// to 216. Moving an outer vertex means moving these too, or the gradient no longer spans the mark.
constexpr Point kEmblemGradientStart{-15.0f, 0.0f};
constexpr Point kEmblemGradientEnd{124.0f, 216.0f};

constexpr const char* kMaker = "Kestrane";
constexpr const char* kProductName = "VELMORA";
constexpr const char* kVersionSuffix = " / DESARROLLO";
constexpr const char* kHealthTitle = "MIX HEALTH";
constexpr const char* kSpectrumTitle = "ESPECTRO ACUMULADO / REF: LINEA BLANCA A IGUAL RMS";
constexpr const char* kLowLabel = "30 Hz";
constexpr const char* kHighLabel = "hasta 16 kHz segun sample rate";

constexpr int kLeftMiddle = Canvas::ALIGN_LEFT | Canvas::ALIGN_MIDDLE;
constexpr int kRightMiddle = Canvas::ALIGN_RIGHT | Canvas::ALIGN_MIDDLE;
constexpr int kCentreMiddle = Canvas::ALIGN_CENTER | Canvas::ALIGN_MIDDLE;

void drawText(Canvas& vg, const TextAnchor& at, const Rgb& colour, int align, const char* text)
{
    vg.fillColor(color(colour));
    drawTextLine(vg, at.x, at.y, at.size, align, text);
}

// A text of a health row: the anchor's x and size on the row's centre line.
void drawRowText(Canvas& vg, const TextAnchor& at, float rowY, const Rgb& colour, int align,
                 const char* text)
{
    // Here at.y is an offset from the row's centre line, not a position on the page.
    drawText(vg, {at.x, rowY + at.y, at.size}, colour, align, text);
}

void fillPanel(Canvas& vg, const PanelRect& r)
{
    vg.beginPath();
    vg.roundedRect(r.x, r.y, r.w, r.h, kPanelRadius);
    vg.fillColor(color(kPanelColor));
    vg.fill();
}

void drawButtonView(Canvas& vg, const ButtonView& view)
{
    drawButton(vg, view.label, view.active, view.rect.x, view.rect.y, view.rect.w);
}

void drawPolygon(Canvas& vg, const Point* points, size_t count)
{
    vg.beginPath();
    vg.moveTo(points[0].x, points[0].y);
    for (size_t i = 1; i < count; ++i)
        vg.lineTo(points[i].x, points[i].y);
    vg.closePath();
    vg.fillPaint(vg.linearGradient(kEmblemGradientStart.x, kEmblemGradientStart.y,
                                   kEmblemGradientEnd.x, kEmblemGradientEnd.y,
                                   color(kEmblemLightColor), color(kEmblemDarkColor)));
    vg.fill();
}

void drawEmblem(Canvas& vg)
{
    vg.save();
    // Translating before scaling keeps kEmblemX and kEmblemY in page units; the other way round
    // they would be shrunk by 0.36 too.
    vg.translate(kEmblemX, kEmblemY);
    vg.scale(kEmblemScale, kEmblemScale);
    drawPolygon(vg, kEmblemStem, std::size(kEmblemStem));
    drawPolygon(vg, kEmblemChevron, std::size(kEmblemChevron));
    vg.restore();
}

void drawHeader(Canvas& vg)
{
    drawEmblem(vg);
    drawText(vg, kMakerAnchor, kAccentColor, kLeftMiddle, kMaker);
    drawText(vg, kProductAnchor, kTextColor, kLeftMiddle, kProductName);
    char version[48];
    std::snprintf(version, sizeof version, "%s%s", kVersionText, kVersionSuffix);
    drawText(vg, kVersionAnchor, kDimTextColor, kRightMiddle, version);
}

// row must be below the number of findings shown, as it indexes both findings and selected
// unchecked. Rows are kListRowHeight apart, and the other vertical positions in the row are
// offsets from y.
void drawHealthRow(Canvas& vg, const EditorState& state, uint32_t row)
{
    const Finding& finding = state.diagnosis.findings[row];
    const float y = kListFirstRowY + kListRowHeight * static_cast<float>(row);

    vg.beginPath();
    vg.roundedRect(kRowBoxLeft, y + kRowBoxTop, kRowBoxSize, kRowBoxSize, 2.0f);
    vg.fillColor(color(state.selected[row] ? kAccentColor : kSelectionBoxColor));
    vg.fill();

    drawRowText(vg, kRowTitleAnchor, y, kAccentColor, kLeftMiddle, finding.title);

    // Cuts advice longer than its column instead of letting it run under the tag. The clip has to
    // be reset before the tag is drawn, or it would cut the tag as well.
    vg.scissor(kRowAdviceClipLeft, y + kRowAdviceClipTop, kRowAdviceClipRight - kRowAdviceClipLeft,
               kRowAdviceClipHeight);
    drawRowText(vg, kRowAdviceAnchor, y, kTextColor, kLeftMiddle, finding.text);
    vg.resetScissor();

    drawRowText(vg, kRowTagAnchor, y, kDimTextColor, kRightMiddle, findingTag(finding));
}

// Normalised spectrum level: 0 on the baseline, 1 at the top; NaN counts as the baseline.
float spectrumLevel(float levelDb)
{
    float v = (levelDb - kSpectrumFloorDb) / kSpectrumRangeDb;
    if (v > 1.0f)
        v = 1.0f;
    // NaN fails both comparisons and so ends here as 0; testing for v < 0 instead would let it
    // through to the drawing code.
    return v > 0.0f ? v : 0.0f;
}

bool sameRate(const EditorState& state)
{
    return sameSampleRate(state.liveSnapshot, state.referenceSnapshot);
}

// Height above the -90 dB baseline; the full 82 units from -10 dB up.
float spectrumHeight(float levelDb)
{
    return kSpectrumSpan * spectrumLevel(levelDb);
}


} // namespace

// Clamps instead of failing: -1 and NaN give the first role's name, a value past the end the last.
// The first test is written as a negation because NaN >= 0 is false, which sends NaN into that
// branch too.
const char* roleLabel(float roleValue)
{
    // Checked before the conversion, which is undefined for NaN and values out of range.
    if (!(roleValue >= 0.0f))
        return kProgramNames[0];
    if (roleValue >= float(kRoleCount))
        return kProgramNames[kRoleCount - 1];
    return kProgramNames[roleOf(roleValue)];
}

// Builds a description only and draws nothing. Labels point at literals or at kProgramNames
// entries and need no freeing. Switch parameters are floats and count as on above 0.5; buttons
// that only trigger an action pass false and stay unlit.
ButtonView buttonView(const EditorState& state, FrameButton button)
{
    const auto& p = state.params;
    switch (button)
    {
    case FrameButton::Role:
        return {kRoleButton, roleLabel(p[kParamRole]), true};
    case FrameButton::Analyze:
        return {kAnalyzeButton, state.analysisActive ? "DETENER ANALISIS" : "AUTO ANALYZE",
                state.analysisActive};
    case FrameButton::Suggest:
        return {kSuggestButton, "SUGGEST FIXES", false};
    case FrameButton::Apply:
        return {kApplyButton, "APPLY SELECTED", false};
    case FrameButton::AutoFix:
        return {kAutoFixButton, "AUTO-FIX", false};
    case FrameButton::Reference:
        return {kReferenceButton,
                state.referenceStatus == kReferencePending ? "LEYENDO WAV"
                : state.referenceStatus == kReferenceReady ? "CAMBIAR REF WAV"
                                                           : "CARGAR REF WAV",
                false};
    case FrameButton::Fusion:
        return {kFusionButton, "SMART FUSION / VOCAL", false};
    case FrameButton::Undo:
        return {kUndoButton, "UNDO", false};
    case FrameButton::Redo:
        return {kRedoButton, "REDO", false};
    case FrameButton::Reset:
        return {kResetButton, "RESET / SIN PROCESOS", false};
    case FrameButton::Before:
        return {kBeforeButton, p[kParamBefore] > 0.5f ? "ANTES" : "DESPUES",
                p[kParamBefore] > 0.5f};
    case FrameButton::Match:
        return {kMatchButton, p[kParamMatch] > 0.5f ? "LEVEL MATCH: SI" : "LEVEL MATCH: NO",
                p[kParamMatch] > 0.5f};
    case FrameButton::Bypass:
        // Lit while the processed signal is heard.
        return {kBypassButton,
                p[kParamBypass] > 0.5f ? "BYPASS / ORIGINAL" : "PROCESAMIENTO ACTIVO",
                p[kParamBypass] < 0.5f};
    case FrameButton::Page:
        // Names the page a click would show.
        return {kPageButton, state.advancedPage ? "CONTROLES PRINCIPALES" : "CONTROLES AVANZADOS",
                false};
    case FrameButton::Listen:
        return {kListenButton, p[kParamListen] > 0.5f ? "SALIR DE ESCUCHA" : "ESCUCHAR REGION",
                p[kParamListen] > 0.5f};
    }
    return {kRoleButton, "", false};
}

// The ready state splits in two, by whether the live and the reference snapshot have the same
// rate. A pending reference, like no reference, gets the general line from default. These
// sentences are keys of kTranslations in tools/reports/Translations.cpp, so reword them in both
// places.
const char* referenceStatusText(const EditorState& state)
{
    switch (state.referenceStatus)
    {
    case kReferenceReady:
        return sameRate(state) ? "Referencia lista: espectro a igual RMS."
                               : "Referencia lista. Usa el mismo sample rate.";
    case kReferenceInsufficient:
        return "Referencia: necesita al menos 6 s con audio.";
    case kReferenceFailed:
        return "Referencia: WAV no admitido / no encontrado.";
    default:
        return "Confianza: indicios; no juicio artistico.";
    }
}

void drawButton(Canvas& vg, const char* label, bool active, float x, float y, float w)
{
    vg.beginPath();
    vg.roundedRect(x, y, w, kButtonHeight, kButtonRadius);
    vg.fillColor(color(active ? kActiveButtonColor : kPanelColor));
    vg.fill();
    drawText(vg, {x + w / 2.0f, y + kButtonHeight / 2.0f, kButtonTextSize},
             active ? kAccentColor : kTextColor, kCentreMiddle, label);
}

void drawKnob(Canvas& vg, const EditorState& state, const KnobSlot& slot, float cx, float cy)
{
    const auto index = static_cast<uint32_t>(slot.parameter);
    const ParameterInfo& info = kParameters[index];
    const float value = state.params[index];
    // Places the value on the track as a fraction of its range. In a range of -24 to 24, a value
    // of 0 gives n = 0.5 and an arc ending at 2.356 + 2.3565 = 4.7125 radians, straight up.
    // maxValue must differ from minValue, or this divides by zero.
    float n = (value - info.minValue) / (info.maxValue - info.minValue);
    // The mirror holds limited values; a stray one must not wind the arc past the track.
    if (n > 1.0f)
        n = 1.0f;

    vg.beginPath();
    vg.arc(cx, cy, kKnobRadius, float(kKnobStartAngle), float(kKnobStartAngle + kKnobSweep),
           Canvas::CW);
    vg.strokeWidth(kKnobStrokeWidth);
    vg.strokeColor(color(kKnobTrackColor));
    vg.stroke();

    // At the minimum only the bare track shows. The test also keeps a negative n from drawing an
    // arc to an angle before the start.
    if (n > 0.0f)
    {
        vg.beginPath();
        vg.arc(cx, cy, kKnobRadius, float(kKnobStartAngle),
               float(kKnobStartAngle + kKnobSweep * double(n)), Canvas::CW);
        vg.strokeWidth(kKnobStrokeWidth);
        vg.strokeColor(color(kAccentColor));
        vg.stroke();
    }

    char text[32];
    const bool decibels = index == kParamInput || index == kParamOutput;
    std::snprintf(text, sizeof text, decibels ? "%.1f" : "%.0f", double(value));
    drawText(vg, {cx, cy, kKnobValueSize}, kTextColor, kCentreMiddle, text);
    drawText(vg, {cx, cy + kKnobLabelOffset, kKnobLabelSize}, kDimTextColor, kCentreMiddle,
             slot.label);
}

void drawSpectrumTitle(Canvas& vg)
{
    drawText(vg, kSpectrumTitleAnchor, kDimTextColor, kLeftMiddle, kSpectrumTitle);
}

// Works in passes whose order decides what covers what: bars first, then the markers for bands
// without bins, then the reference line over both, and the two frequency labels last.
void drawSpectrum(Canvas& vg, const EditorState& state)
{
    const AnalysisSnapshot& live = state.liveSnapshot;
    vg.fillColor(color(kAccentColor));
    for (uint32_t i = 0; i < kBandCount; ++i)
    {
        const float h = spectrumHeight(live.bandDb[i]);
        if (h <= 0.0f)
            continue;
        vg.beginPath();
        vg.roundedRect(bandColumnLeft(i), kSpectrumBaseline - h, kBandWidth, h,
                       kBandRadius);
        vg.fill();
    }

    // A band that owns no transform bin at this rate reads the no-energy level whatever plays:
    // it keeps its empty column, marked so that it is not taken for a silent band.
    const std::array<bool, kBandCount> withBins = bandsWithBins(live.sampleRate);
    vg.fillColor(color(kNoDataMarkerColor));
    for (uint32_t i = 0; i < kBandCount; ++i)
    {
        if (withBins[i])
            continue;
        vg.beginPath();
        for (int dash = 0; dash < kNoDataDashes; ++dash)
            vg.rect(bandColumnLeft(i) + kNoDataDashInset + kNoDataDashPitch * float(dash),
                    kSpectrumBaseline - kNoDataDashHeight, kNoDataDashWidth, kNoDataDashHeight);
        vg.fill();
    }

    // The reference line joins the bands that have data, passing over those without: their
    // -150 dB says nothing about the reference.
    if (referenceLineShown(state))
    {
        const AnalysisSnapshot& ref = state.referenceSnapshot;
        // Uses the same spectrumHeight as the bars, so a line point level with a bar's top means
        // equal decibels after levelling, within the drawn range.
        auto pointY = [&](uint32_t band)
        { return kSpectrumBaseline - spectrumHeight(levelledReferenceBandDb(live, ref, band)); };
        vg.strokeColor(color(kTextColor));
        vg.strokeWidth(kReferenceLineWidth);
        // Index of the last band with data, or -1 before the first. With bins in bands 0, 3 and 4,
        // band 0 only sets it, band 3 draws 0 to 3 and band 4 draws 3 to 4. A single band with
        // data draws no line.
        int32_t previous = -1;
        for (uint32_t i = 0; i < kBandCount; ++i)
        {
            if (!withBins[i])
                continue;
            if (previous >= 0)
            {
                const auto from = static_cast<uint32_t>(previous);
                vg.beginPath();
                vg.moveTo(kLinePointLeft + kBandPitch * float(from), pointY(from));
                vg.lineTo(kLinePointLeft + kBandPitch * float(i), pointY(i));
                vg.stroke();
            }
            previous = static_cast<int32_t>(i);
        }
    }

    drawText(vg, kLowFrequencyAnchor, kDimTextColor, kLeftMiddle, kLowLabel);
    drawText(vg, kHighFrequencyAnchor, kDimTextColor, kRightMiddle, kHighLabel);
}

void drawSpectrumReadout(Canvas& vg, const EditorState& state)
{
    const SpectrumReadout readout = spectrumReadout(state);
    // A negative band means no readout; the cast to an unsigned index further down relies on this
    // return.
    if (readout.band < 0)
        return;
    // The box is as wide as its longest line plus padding on both sides. Measuring has to use the
    // size the lines are drawn with, or the text would not fit its box.
    float width = 0.0f;
    for (uint32_t i = 0; i < readout.lineCount; ++i)
        width = std::max(width, textLineAdvance(vg, kReadoutTextSize, readout.lines[i]));
    width += 2.0f * kReadoutPadding;
    const float height = kReadoutLineHeight * float(readout.lineCount) + kReadoutPadding;

    // Beside the column, on the side where the panel has room; over the bars, never over the
    // column it reads.
    const float column = bandColumnLeft(uint32_t(readout.band));
    // Tries the right side first and flips to the left when the box would come closer than
    // kReadoutGap to the panel's edge.
    float left = column + kBandWidth + kReadoutGap;
    if (left + width > kSpectrumPanel.right() - kReadoutGap)
        left = column - kReadoutGap - width;

    vg.beginPath();
    vg.roundedRect(left, kReadoutTop, width, height, kReadoutRadius);
    vg.fillColor(color(kReadoutFillColor));
    vg.fill();
    vg.strokeColor(color(kReadoutEdgeColor));
    vg.strokeWidth(1.0f);
    vg.stroke();

    for (uint32_t i = 0; i < readout.lineCount; ++i)
    {
        // The band's range in the main colour; what it measures, or why it cannot, below.
        const Rgb& colour = i == 0 || readout.hasData ? kTextColor : kDimTextColor;
        // The half line puts y at the centre of line i, since the text is aligned on its middle.
        const float y = kReadoutTop + kReadoutPadding / 2.0f + kReadoutLineHeight * (float(i) + 0.5f);
        drawText(vg, {left + kReadoutPadding, y, kReadoutTextSize}, colour, kLeftMiddle,
                 readout.lines[i]);
    }
}

void drawStatisticsLine(Canvas& vg, const AnalysisSnapshot& live)
{
    char line[180];
    std::snprintf(line, sizeof line,
                  "%.1f s | RMS %.1f dBFS | LUFS-I %.1f | Pico muestra %.1f dBFS | Corr %.2f",
                  double(live.seconds), double(live.rmsDbfs), double(live.integratedLufs),
                  double(live.samplePeakDbfs), double(live.correlation));
    drawText(vg, kStatisticsAnchor, kDimTextColor, kLeftMiddle, line);
}

void drawStatusLine(Canvas& vg, const EditorState& state)
{
    drawText(vg, kStatusAnchor, kDimTextColor, kLeftMiddle, referenceStatusText(state));
}

void drawMetersLine(Canvas& vg, const EditorState& state)
{
    // params holds the meters beside the settings, so these readings come from the same array as
    // the knobs.
    const auto& p = state.params;
    char line[160];
    std::snprintf(line, sizeof line, "IN %.1f dBFS   OUT %.1f dBFS   GR %.1f dB   ESES %.1f dB",
                  double(p[kParamInPeak]), double(p[kParamOutPeak]), double(p[kParamReduction]),
                  double(p[kParamEssReduction]));
    drawText(vg, kMetersAnchor, kTextColor, kLeftMiddle, line);
}

// The design size is stretched to the window separately in x and y, so a window of another shape
// distorts the frame instead of leaving borders. Coordinates below are therefore in design units.
void drawEditorFrame(Canvas& vg, const EditorState& state, float widthPx, float heightPx)
{
    // The matching restore at the end gives the caller back its own transform and font; a return
    // in between would skip it.
    vg.save();
    vg.scale(widthPx / kDesignWidth, heightPx / kDesignHeight);
    vg.fontFace(NANOVG_DEJAVU_SANS_TTF);

    vg.beginPath();
    vg.rect(0.0f, 0.0f, kDesignWidth, kDesignHeight);
    vg.fillColor(color(kBackgroundColor));
    vg.fill();

    drawHeader(vg);

    for (FrameButton b : {FrameButton::Role, FrameButton::Analyze, FrameButton::Suggest,
                          FrameButton::Apply, FrameButton::AutoFix})
        drawButtonView(vg, buttonView(state, b));

    // The panel goes first, or it would hide the title, the button and the bars. The readout goes
    // last so that its box lies on top of the bars and the reference line.
    fillPanel(vg, kSpectrumPanel);
    drawSpectrumTitle(vg);
    drawButtonView(vg, buttonView(state, FrameButton::Reference));
    drawSpectrum(vg, state);
    drawSpectrumReadout(vg, state);

    fillPanel(vg, kHealthPanel);
    drawText(vg, kHealthTitleAnchor, kTextColor, kLeftMiddle, kHealthTitle);
    drawStatisticsLine(vg, state.liveSnapshot);
    // The cap keeps the loop within kMaxFindings rows, whatever count says.
    const uint32_t rows =
        state.diagnosis.count < kMaxFindings ? state.diagnosis.count : kMaxFindings;
    for (uint32_t row = 0; row < rows; ++row)
        drawHealthRow(vg, state, row);

    fillPanel(vg, kRightPanel);
    for (FrameButton b :
         {FrameButton::Fusion, FrameButton::Undo, FrameButton::Redo, FrameButton::Reset,
          FrameButton::Before, FrameButton::Match, FrameButton::Bypass})
        drawButtonView(vg, buttonView(state, b));
    drawStatusLine(vg, state);

    // Both pages fill the same knob positions, so switching pages changes which parameters are
    // drawn and not where.
    const KnobPage& page = state.knobPages[state.advancedPage ? 1 : 0];
    for (uint32_t slot = 0; slot < kKnobSlotCount; ++slot)
        drawKnob(vg, state, page[slot], kKnobCentres[slot].x, kKnobCentres[slot].y);

    drawButtonView(vg, buttonView(state, FrameButton::Page));
    drawMetersLine(vg, state);
    drawButtonView(vg, buttonView(state, FrameButton::Listen));

    drawText(vg, kMessageAnchor, kDimTextColor, kLeftMiddle, state.message.c_str());
    vg.restore();
}

} // namespace velmora
