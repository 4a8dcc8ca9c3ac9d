// The spectrum read, not only looked at: the readout of the band under the pointer, the mark of
// a band that owns no transform bin at the analysis's rate, and the reference line passing over
// such bands instead of plunging to the floor.
#include "AnalysisAccumulator.hpp"
#include "BandLayout.hpp"
#include "EditorFrame.hpp"
#include "OffscreenRenderer.hpp"
#include "Pixels.hpp"
#include "SpectrumReadout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmora::test
{
namespace
{

OffscreenRenderer& renderer()
{
    static OffscreenRenderer instance;
    return instance;
}

// A reliable live analysis at `rate` with every band that owns a bin at -40 dB and the others at
// the no-energy level, as a real analysis leaves them; a ready reference of the same rate, 6 dB
// louder in RMS, whose bands with bins read -30 dB (levelled: -36 dB, y 217.65).
EditorState measured(float rate)
{
    EditorState s;
    const auto withBins = bandsWithBins(rate);
    s.liveSnapshot.sampleRate = rate;
    s.liveSnapshot.reliable = true;
    s.liveSnapshot.spectrumFrames = 500;
    s.liveSnapshot.rmsDbfs = -20.0f;
    s.referenceStatus = kReferenceReady;
    s.referenceSnapshot.sampleRate = rate;
    s.referenceSnapshot.rmsDbfs = -14.0f;
    s.referenceSnapshot.spectrumFrames = 500;
    for (uint32_t b = 0; b < kBandCount; ++b)
    {
        s.liveSnapshot.bandDb[b] = withBins[b] ? -40.0f : kNoBandDb;
        s.referenceSnapshot.bandDb[b] = withBins[b] ? -30.0f : kNoBandDb;
    }
    return s;
}

struct ReadoutCase
{
    const char* name;
    float rate;
    int32_t band;
    bool reference; // the reference line shown
    std::vector<std::string> lines;
};

const ReadoutCase kReadoutCases[] = {
    {"nothing under the pointer", 48000.0f, -1, true, {}},
    {"band with data", 48000.0f, 9, false,
     {"175.4 - 213.5 Hz, centro 193.5 Hz", "Nivel -40.0 dB"}},
    {"band with data and the reference line", 48000.0f, 9, true,
     {"175.4 - 213.5 Hz, centro 193.5 Hz", "Nivel -40.0 dB",
      "Referencia a igual RMS -36.0 dB, diferencia -4.0 dB"}},
    {"top band, kilohertz", 48000.0f, 31, true,
     {"13149 - 16000 Hz, centro 14505 Hz", "Nivel -40.0 dB",
      "Referencia a igual RMS -36.0 dB, diferencia -4.0 dB"}},
    {"no bin at 48 kHz", 48000.0f, 1, true,
     {"36.5 - 44.4 Hz, centro 40.3 Hz",
      "sin datos: banda mas estrecha que la resolucion a 48000 Hz"}},
    {"no bin at 44.1 kHz", 44100.0f, 2, false,
     {"44.4 - 54.0 Hz, centro 49.0 Hz",
      "sin datos: banda mas estrecha que la resolucion a 44100 Hz"}},
    {"band 1 has a bin at 44.1 kHz", 44100.0f, 1, false,
     {"36.5 - 44.4 Hz, centro 40.3 Hz", "Nivel -40.0 dB"}},
};

TEST(SpectrumReadoutText, NamesTheBandAndWhatItMeasures)
{
    for (const ReadoutCase& c : kReadoutCases)
    {
        SCOPED_TRACE(c.name);
        EditorState s = measured(c.rate);
        s.hoverBand = c.band;
        if (!c.reference)
            s.referenceStatus = kReferenceNone;
        const SpectrumReadout r = spectrumReadout(s);
        EXPECT_EQ(r.band, c.lines.empty() ? -1 : c.band);
        ASSERT_EQ(r.lineCount, c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(std::string(r.lines[i]), c.lines[i]);
    }
}

TEST(SpectrumReadoutText, BeforeAnyAnalysisThereIsNoLevelToShow)
{
    EditorState s; // the empty snapshot: -90 dB everywhere, no spectrum frame
    s.hoverBand = 10;
    const SpectrumReadout r = spectrumReadout(s);
    ASSERT_EQ(r.lineCount, 2u);
    EXPECT_EQ(std::string(r.lines[1]), "Nivel: sin analisis todavia");
}

class SpectrumReadoutFrame : public ::testing::TestWithParam<uint32_t>
{
protected:
    RgbaImage render(const EditorState& s)
    {
        const uint32_t w = GetParam();
        return renderer().render(s, w, w * 875 / 1200);
    }
};

float columnLeft(uint32_t band)
{
    return 45.0f + 34.8f * float(band);
}

// Pixels of the two pictures that differ, inside and outside an area.
struct Difference
{
    int inside = 0;
    int outside = 0;
};

Difference compare(const RgbaImage& a, const RgbaImage& b, const Area& area)
{
    const PixelBox box = pixelsOf(a, area, 0);
    Difference d;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
        {
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) == 0)
                continue;
            const bool in = int(x) >= box.x0 && int(x) < box.x1 && int(y) >= box.y0 &&
                            int(y) < box.y1;
            ++(in ? d.inside : d.outside);
        }
    return d;
}

TEST_P(SpectrumReadoutFrame, ReadoutStandsBesideItsColumnAndMovesNothing)
{
    struct Hover
    {
        int32_t band;
        Area box; // where the readout may stand: beside the column, inside the plot
    };
    // Beside band 9 on its right; band 31 has no room there, so on its left.
    const Hover hovers[] = {
        {9, {columnLeft(9) + 25.0f, 185.0f, 800.0f, 260.0f}},
        {31, {400.0f, 185.0f, columnLeft(31), 260.0f}},
        {1, {columnLeft(1) + 25.0f, 185.0f, 600.0f, 260.0f}},
    };
    const EditorState plain = measured(48000.0f);
    const RgbaImage before = render(plain);
    for (const Hover& h : hovers)
    {
        SCOPED_TRACE("band " + std::to_string(h.band));
        EditorState s = plain;
        s.hoverBand = h.band;
        const RgbaImage hovered = render(s);
        const Difference d = compare(before, hovered, h.box);
        EXPECT_GT(d.inside, 200) << "no readout drawn";
        EXPECT_EQ(d.outside, 0) << "something outside the readout changed";
        // The column it reads stays in view.
        EXPECT_TRUE(filledWith(hovered, {columnLeft(h.band), 240, columnLeft(h.band) + 25, 272},
                               h.band == 1 ? kPanelColor : kAccentColor));
    }
    // Off the columns, the frame is the unhovered one to the byte.
    EditorState off = plain;
    off.hoverBand = -1;
    EXPECT_EQ(render(off).pixels, before.pixels);
}

TEST_P(SpectrumReadoutFrame, BandsWithoutDataAreMarkedAndTheLinePassesOverThem)
{
    // At 48 kHz bands 0, 1 and 3 own no bin; band 2 does. A band with a bin but no energy (12)
    // looks like before: an empty column.
    EditorState s = measured(48000.0f);
    s.liveSnapshot.bandDb[12] = kNoBandDb;
    const RgbaImage image = render(s);
    const float markTop = 271.0f, markBottom = 273.5f;
    for (uint32_t band : {0u, 1u, 3u})
        EXPECT_GT(countToward(image, {columnLeft(band) + 3, markTop, columnLeft(band) + 22,
                                      markBottom},
                              kPanelColor, kNoDataMarkerColor, 0.5f),
                  0)
            << "band " << band << " unmarked";
    for (uint32_t band : {12u})
        EXPECT_TRUE(filledWith(image, {columnLeft(band), 240, columnLeft(band) + 25, 275},
                               kPanelColor, 0))
            << "band " << band << " marked";
    // Above the marks the columns stay empty, as designed for a band at the floor.
    for (uint32_t band : {0u, 1u, 3u})
        EXPECT_TRUE(filledWith(image, {columnLeft(band), 225, columnLeft(band) + 25, 268},
                               kPanelColor, 0))
            << "band " << band;

    // The line joins band 2 to band 4 at the levelled -36 dB (y 217.65) over band 3's column,
    // and starts at band 2: nothing of it over bands 0 and 1.
    const float x3 = columnLeft(3) + 12.0f;
    EXPECT_GT(countToward(image, {x3 - 1.5f, 214.0f, x3 + 1.5f, 222.0f}, kPanelColor, kTextColor,
                          0.5f),
              0);
    EXPECT_TRUE(freeOf(image, {columnLeft(0), 192, columnLeft(2), 272}, kTextColor));
    EXPECT_TRUE(freeOf(image, {columnLeft(3), 225, columnLeft(4), 272}, kTextColor));
}

INSTANTIATE_TEST_SUITE_P(Widths, SpectrumReadoutFrame, ::testing::Values(960u, 1200u, 800u, 2400u),
                         [](const ::testing::TestParamInfo<uint32_t>& c)
                         { return std::to_string(c.param) + "px"; });

} // namespace
} // namespace velmora::test
