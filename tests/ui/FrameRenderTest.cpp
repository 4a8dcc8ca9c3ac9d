// The editor's frame rendered off screen at one pixel per design unit, at the window's first
// size, at twice the design size and at the smallest window, and probed where the design places
// each element.
#include "EditorFrame.hpp"
#include "OffscreenRenderer.hpp"
#include "Pixels.hpp"
#include "TextLine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace velmora::test
{
namespace
{

OffscreenRenderer& renderer()
{
    static OffscreenRenderer instance;
    return instance;
}

struct PictureSize
{
    uint32_t width;
    uint32_t height;
};

void PrintTo(const PictureSize& size, std::ostream* out)
{
    *out << size.width << "x" << size.height;
}

std::string sizeName(const ::testing::TestParamInfo<PictureSize>& info)
{
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// Band i's column and the reference line's points, as the design places them.
float bandLeft(uint32_t band)
{
    return 45.0f + 34.8f * float(band);
}
float linePointX(uint32_t band)
{
    return 57.0f + 34.8f * float(band);
}

// A long advice text, far wider than the 500 units it may take.
constexpr const char* kLongAdvice =
    "Un consejo largo que no cabe en su columna: sigue y sigue hasta pasar de largo el borde "
    "donde deberia cortarse, y todavia sigue un poco mas alla de la etiqueta.";

// Live analysis with three marked bands, a ready reference at the same rate whose flat -30 dB
// spectrum, levelled from RMS -14 to the live RMS -20, lies at -36 dB (y 217.65), the
// processed signal heard at matched level while an analysis runs, and three findings.
EditorState busyState()
{
    EditorState s;
    s.liveSnapshot.reliable = true;
    s.liveSnapshot.sampleRate = 48000.0f;
    s.liveSnapshot.rmsDbfs = -20.0f;
    s.liveSnapshot.bandDb[5] = -50.0f;
    s.liveSnapshot.bandDb[20] = -5.0f;
    s.liveSnapshot.bandDb[12] = -95.0f;
    s.referenceStatus = kReferenceReady;
    s.referenceSnapshot.sampleRate = 48000.0f;
    s.referenceSnapshot.rmsDbfs = -14.0f;
    s.referenceSnapshot.bandDb = AnalysisSnapshot::filledBands(-30.0f);
    s.analysisActive = true;
    s.params[kParamBypass] = 0.0f;
    s.params[kParamMatch] = 1.0f;
    s.params[kParamIntensity] = 0.0f;
    s.params[kParamWidth] = 100.0f;
    s.diagnosis.count = 3;
    s.diagnosis.findings[0] = {"LOW END", "Graves.", 130.0f, Confidence::Review, true};
    s.diagnosis.findings[1] = {"PICOS", "Picos.", 0.0f, Confidence::High, true};
    s.diagnosis.findings[2] = {"DINAMICA", kLongAdvice, 0.0f, Confidence::Review, false};
    s.selected[0] = true;
    s.selected[1] = false;
    return s;
}

// The unprocessed signal heard, no level match, no analysis running, no reference.
EditorState quietState()
{
    EditorState s;
    s.params[kParamBypass] = 1.0f;
    s.params[kParamMatch] = 0.0f;
    s.analysisActive = false;
    return s;
}

float rowY(uint32_t row)
{
    return kListFirstRowY + kListRowHeight * float(row);
}

class FrameRender : public ::testing::TestWithParam<PictureSize>
{
protected:
    RgbaImage render(const EditorState& state)
    {
        return renderer().render(state, GetParam().width, GetParam().height);
    }
};

TEST_P(FrameRender, BackgroundAndPanelsHaveTheirColours)
{
    const RgbaImage image = render(quietState());
    ASSERT_EQ(image.width, GetParam().width);
    ASSERT_EQ(image.height, GetParam().height);

    // Margins and the gaps between panels lie on the background.
    EXPECT_TRUE(filledWith(image, {3, 150, 27, 300}, kBackgroundColor));
    EXPECT_TRUE(filledWith(image, {200, 94, 1100, 104}, kBackgroundColor));
    EXPECT_TRUE(filledWith(image, {792, 310, 808, 560}, kBackgroundColor));
    EXPECT_TRUE(filledWith(image, {300, 837, 900, 846}, kBackgroundColor));
    EXPECT_TRUE(filledWith(image, {1173, 150, 1198, 600}, kBackgroundColor));

    // Empty stretches of the three panels.
    EXPECT_TRUE(filledWith(image, {700, 158, 940, 186}, kPanelColor));
    EXPECT_TRUE(filledWith(image, {40, 200, 1160, 270}, kPanelColor)) << "an empty spectrum";
    EXPECT_TRUE(filledWith(image, {600, 308, 780, 338}, kPanelColor));
    EXPECT_TRUE(filledWith(image, {40, 360, 780, 565}, kPanelColor)) << "an empty health list";
    EXPECT_TRUE(filledWith(image, {830, 553, 1160, 567}, kPanelColor));

    // Idle buttons on the background show the panel colour; inside a panel they vanish into it.
    EXPECT_TRUE(filledWith(image, {505, 112, 540, 136}, kPanelColor)) << "SUGGEST FIXES";
    EXPECT_TRUE(filledWith(image, {35, 804, 60, 828}, kPanelColor)) << "page toggle";
    EXPECT_TRUE(filledWith(image, {830, 321, 890, 345}, kPanelColor)) << "SMART FUSION";
    // The role button is always lit.
    EXPECT_TRUE(filledWith(image, {35, 112, 70, 136}, kActiveButtonColor));
}

TEST_P(FrameRender, BarsRiseFromTheBaselineByLevel)
{
    const RgbaImage image = render(busyState());

    // -50 dB: v = 0.5, a bar 41 high from the baseline at 273 up to 232.
    const float b5 = bandLeft(5);
    EXPECT_TRUE(filledWith(image, {b5 + 4, 233, b5 + 21, 272}, kAccentColor));
    EXPECT_TRUE(filledWith(image, {b5 + 4, 221, b5 + 21, 231}, kPanelColor));

    // -5 dB is above the -10 dB top: a full bar reaching 191. The reference line crosses it near
    // 217.65, so the probes leave that stretch out.
    const float b20 = bandLeft(20);
    EXPECT_TRUE(filledWith(image, {b20 + 4, 192, b20 + 21, 215}, kAccentColor));
    EXPECT_TRUE(filledWith(image, {b20 + 4, 220, b20 + 21, 272}, kAccentColor));
    EXPECT_TRUE(filledWith(image, {b20 + 4, 180, b20 + 21, 190}, kPanelColor));

    // At or below -90 dB a band has no bar.
    for (uint32_t band : {0u, 12u, 31u})
        EXPECT_TRUE(freeOf(image, {bandLeft(band), 225, bandLeft(band) + 25, 272}, kAccentColor))
            << "band " << band;
    // Columns are 25 wide with gaps between them.
    EXPECT_TRUE(freeOf(image, {b20 + 26, 225, b20 + 34, 272}, kAccentColor));
}

struct LineCase
{
    const char* name;
    ReferenceStatus status;
    bool liveReliable;
    float referenceRate;
    bool shown;
};

// The line stands only over a reliable live analysis, beside a ready reference of the same rate.
constexpr LineCase kLineCases[] = {
    {"all three hold", kReferenceReady, true, 48000.0f, true},
    {"rates half a hertz apart", kReferenceReady, true, 48000.5f, true},
    {"reference still being read", kReferencePending, true, 48000.0f, false},
    {"reference too short", kReferenceInsufficient, true, 48000.0f, false},
    {"live analysis not yet reliable", kReferenceReady, false, 48000.0f, false},
    {"reference at another rate", kReferenceReady, true, 44100.0f, false},
    {"rates one hertz apart", kReferenceReady, true, 48001.0f, false},
};

TEST_P(FrameRender, ReferenceLineOnlyWhenItsThreeConditionsHold)
{
    for (const LineCase& c : kLineCases)
    {
        SCOPED_TRACE(c.name);
        EditorState state = busyState();
        state.referenceStatus = c.status;
        state.liveSnapshot.reliable = c.liveReliable;
        state.referenceSnapshot.sampleRate = c.referenceRate;
        const RgbaImage image = render(state);

        // Midway along segments clear of the marked bars, the line crosses at y 217.65. At
        // 48 kHz bands 0, 1 and 3 own no transform bin: the line begins at band 2 and passes
        // over band 3 to band 4.
        for (uint32_t segment : {2u, 3u, 9u, 14u, 25u, 29u})
        {
            const float x = (linePointX(segment) + linePointX(segment + 1)) / 2.0f;
            const Area crossing{x - 1.5f, 214.0f, x + 1.5f, 222.0f};
            if (c.shown)
                EXPECT_GT(countToward(image, crossing, kPanelColor, kTextColor, 0.5f), 0)
                    << "segment " << segment << " at " << describe(crossing);
            else
                EXPECT_TRUE(filledWith(image, crossing, kPanelColor, 0)) << "segment " << segment;
        }
        // Never anywhere else in the spectrum.
        EXPECT_TRUE(freeOf(image, {50, 225, 1150, 272}, kTextColor));
        EXPECT_TRUE(freeOf(image, {50, 192, 940, 211}, kTextColor));
    }
}

TEST_P(FrameRender, ActiveButtonsAreFilledAndIdleOnesAreNot)
{
    struct Probe
    {
        const char* label;
        Area clearOfLabel; // inside the button, beside its label
    };
    const Probe probes[] = {
        {"PROCESAMIENTO ACTIVO / BYPASS / ORIGINAL", {832, 489, 880, 513}},
        {"LEVEL MATCH: SI / NO", {999, 447, 1018, 471}},
        {"DETENER ANALISIS / AUTO ANALYZE", {296, 112, 330, 136}},
    };
    const RgbaImage busy = render(busyState());
    const RgbaImage quiet = render(quietState());
    for (const Probe& p : probes)
    {
        EXPECT_TRUE(filledWith(busy, p.clearOfLabel, kActiveButtonColor)) << p.label;
        EXPECT_TRUE(filledWith(quiet, p.clearOfLabel, kPanelColor)) << p.label;
    }
}

TEST_P(FrameRender, HealthRowsShowSelectionAndClipTheAdvice)
{
    const RgbaImage image = render(busyState());

    // Selection boxes span (45, y - 8) to (57, y + 4).
    EXPECT_TRUE(filledWith(image, {46, rowY(0) - 7, 56, rowY(0) + 3}, kAccentColor));
    EXPECT_TRUE(filledWith(image, {46, rowY(1) - 7, 56, rowY(1) + 3}, kSelectionBoxColor));
    EXPECT_TRUE(filledWith(image, {46, rowY(2) - 7, 56, rowY(2) + 3}, kSelectionBoxColor));
    // No fourth row.
    EXPECT_TRUE(filledWith(image, {46, rowY(3) - 7, 780, rowY(3) + 8}, kPanelColor));

    // The long advice runs up to the clip edge at 685 and stops there, clear of the tag.
    const float y = rowY(2);
    EXPECT_GT(countToward(image, {600, y - 5, 684, y + 5}, kPanelColor, kTextColor), 0);
    EXPECT_TRUE(filledWith(image, {687.5f, y - 10, 730, y + 12}, kPanelColor));
    // The tag "REVISAR" ends at 775.
    EXPECT_GT(countToward(image, {740, y - 5, 776, y + 5}, kPanelColor, kDimTextColor), 0);
}

TEST_P(FrameRender, AdviceClipTakesNothingFromATextThatFits)
{
    // The clip once started at the text's own x and cut away the first letter's stem, which
    // the rasteriser may place a fraction of a pixel left of it.
    constexpr const char* kShort = "Predominio de graves.";
    EditorState clipped;
    clipped.diagnosis.count = 1;
    clipped.diagnosis.findings[0] = {"LOW END", kShort, 130.0f, Confidence::Review, true};
    EditorState bare = clipped;
    bare.diagnosis.findings[0].text = "";

    const uint32_t w = GetParam().width, h = GetParam().height;
    const RgbaImage framed = renderer().render(clipped, w, h);
    // The same frame with the advice drawn over it by hand, without any clip.
    const RgbaImage free =
        renderer().render(w, h,
                          [&](Canvas& vg)
                          {
                              drawEditorFrame(vg, bare, float(w), float(h));
                              vg.save();
                              vg.scale(float(w) / kDesignWidth, float(h) / kDesignHeight);
                              vg.fontFace(NANOVG_DEJAVU_SANS_TTF);
                              vg.fillColor(DGL_NAMESPACE::Color(
                                  int(kTextColor.r), int(kTextColor.g), int(kTextColor.b)));
                              drawTextLine(vg, 185.0f, rowY(0), 8.5f,
                                           Canvas::ALIGN_LEFT | Canvas::ALIGN_MIDDLE, kShort);
                              vg.restore();
                          });

    const PixelBox band = pixelsOf(framed, {170, rowY(0) - 10, 690, rowY(0) + 12}, 0);
    int differing = 0, inked = 0;
    for (int y = band.y0; y < band.y1; ++y)
        for (int x = band.x0; x < band.x1; ++x)
        {
            const uint8_t* a = framed.at(uint32_t(x), uint32_t(y));
            const uint8_t* b = free.at(uint32_t(x), uint32_t(y));
            differing +=
                std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > 2;
            inked += colourDistance(b, kPanelColor) > 20;
        }
    EXPECT_GT(inked, 20) << "the advice was not drawn";
    EXPECT_EQ(differing, 0);
}

struct KnobCase
{
    const char* name;
    bool advancedPage;
    uint32_t slot;
    uint32_t parameter;
    float value;
    float filled; // share of the track the value arc covers
};

constexpr KnobCase kKnobCases[] = {
    {"intensity at 0: track only", false, 0, kParamIntensity, 0.0f, 0.0f},
    {"width 100 of 0..150: two thirds", false, 7, kParamWidth, 100.0f, 2.0f / 3.0f},
    {"punch 0 of -100..100: half, ending straight up", true, 1, kParamPunch, 0.0f, 0.5f},
    {"input 0 of -18..18: half", true, 3, kParamInput, 0.0f, 0.5f},
    {"output at -24: track only", true, 4, kParamOutput, -24.0f, 0.0f},
    {"mix 100: the whole track", true, 5, kParamMix, 100.0f, 1.0f},
};

TEST_P(FrameRender, KnobValueArcCoversItsShareOfTheTrack)
{
    for (const KnobCase& c : kKnobCases)
    {
        SCOPED_TRACE(c.name);
        EditorState state;
        state.advancedPage = c.advancedPage;
        state.params[c.parameter] = c.value;
        const RgbaImage image = render(state);
        const KnobCentre centre = kKnobCentres[c.slot];

        // Walk the middle of the 5-wide track from its start at 2.356 rad, clockwise, short of
        // its square ends.
        int accent = 0;
        for (int step = 2; step <= 48; ++step)
        {
            const float share = float(step) / 50.0f;
            if (std::fabs(share - c.filled) < 0.04f)
                continue; // where the arc ends, the track shows through its edge
            const double angle = 2.356 + 4.713 * double(share);
            const float x = centre.x + 28.0f * float(std::cos(angle));
            const float y = centre.y + 28.0f * float(std::sin(angle));
            // A small square about the track's middle line, which is five units wide.
            const Area spot{x - 1.25f, y - 1.25f, x + 1.25f, y + 1.25f};
            const bool lit = share < c.filled;
            const Rgb expected = lit ? kAccentColor : kKnobTrackColor;
            const int total = pixelsOf(image, spot, 0).count();
            EXPECT_GT(total, 0);
            EXPECT_EQ(countNear(image, spot, expected, 24, 0), total)
                << "at " << share << " of the track, " << describe(spot);
            accent += lit;
        }
        if (c.filled == 0.0f)
            EXPECT_TRUE(freeOf(image, {centre.x - 32, centre.y - 32, centre.x + 32, centre.y + 24},
                               kAccentColor));
        else
            EXPECT_GT(accent, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameRender,
                         ::testing::Values(PictureSize{1200, 875}, PictureSize{960, 700},
                                           PictureSize{2400, 1750}, PictureSize{800, 583}),
                         sizeName);

} // namespace
} // namespace velmora::test
