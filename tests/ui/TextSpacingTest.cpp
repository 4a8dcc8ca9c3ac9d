// The editor's small texts keep their letters where the font puts them at every window size.
// A line of letters set apart by spaces is drawn white on black at a window's scale and at four
// times the design size; each letter's ink centre at the window's scale must sit where the large
// drawing, scaled down, puts it. Glyphs placed on whole pixels of the shown size drift by up to
// half a pixel a letter and open visible gaps between letters at 7 to 9 pixels.
#include "OffscreenRenderer.hpp"
#include "TextLine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Letters of the frame's own lines, with a wide spread of advances, two spaces apart so that
// each letter's ink stands alone even at the smallest size.
constexpr const char* kLine =
    "E  S  P  E  C  T  R  O  A  C  U  M  U  L  A  D  O  R  M  S  H  e  s  i  n  p  u  d";
constexpr float kReferenceScale = 4.0f; // pixels a design unit of the reference drawing
constexpr float kMarginUnits = 4.0f;

// Ink centres of the letters of a line drawn at `scale` pixels a design unit, `size` units tall,
// in design units from the line's start.
std::vector<float> letterCentres(float scale, float size)
{
    Canvas* canvas = nullptr;
    float advance = 0.0f;
    // The line's width first, to size the picture.
    renderer().render(8, 8,
                      [&](Canvas& vg)
                      {
                          canvas = &vg;
                          vg.fontFace(NANOVG_DEJAVU_SANS_TTF);
                          advance = textLineAdvance(vg, size, kLine);
                      });
    const uint32_t width = uint32_t(std::ceil((advance + 2.0f * kMarginUnits) * scale));
    const uint32_t height = uint32_t(std::ceil((size * 2.0f + 2.0f * kMarginUnits) * scale));
    const RgbaImage image =
        renderer().render(width, height,
                          [&](Canvas& vg)
                          {
                              vg.scale(scale, scale);
                              vg.fontFace(NANOVG_DEJAVU_SANS_TTF);
                              vg.fillColor(DGL_NAMESPACE::Color(255, 255, 255));
                              drawTextLine(vg, kMarginUnits, kMarginUnits + size, size,
                                           Canvas::ALIGN_LEFT | Canvas::ALIGN_MIDDLE, kLine);
                          });

    std::vector<float> column(width, 0.0f);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            column[x] += float(image.at(x, y)[1]);
    // Letters are the runs of inked columns.
    std::vector<float> centres;
    float mass = 0.0f, moment = 0.0f;
    for (uint32_t x = 0; x <= width; ++x)
    {
        const float ink = x < width ? column[x] : 0.0f;
        if (ink > 0.0f)
        {
            mass += ink;
            moment += ink * (float(x) + 0.5f);
        }
        else if (mass > 0.0f)
        {
            centres.push_back(moment / mass / scale - kMarginUnits);
            mass = moment = 0.0f;
        }
    }
    return centres;
}

struct SpacingCase
{
    uint32_t width; // window width; the design canvas is 1200 units wide
    float size;     // font size in design units, as the frame uses them
};

class TextSpacing : public ::testing::TestWithParam<SpacingCase>
{
};

TEST_P(TextSpacing, LettersStandWhereTheFontPutsThem)
{
    const float scale = float(GetParam().width) / 1200.0f;
    const float size = GetParam().size;
    const std::vector<float> shown = letterCentres(scale, size);
    const std::vector<float> reference = letterCentres(kReferenceScale, size);
    const size_t letters = std::count_if(kLine, kLine + std::string(kLine).size(),
                                         [](char c) { return c != ' '; });
    ASSERT_EQ(reference.size(), letters);
    ASSERT_EQ(shown.size(), letters) << "letters ran together or fell apart";

    // The whole line may sit a fraction of a pixel off; what matters is each letter against the
    // others, in pixels of the shown size.
    std::vector<float> offsets;
    for (size_t i = 0; i < letters; ++i)
        offsets.push_back((shown[i] - reference[i]) * scale);
    const auto [lowest, highest] = std::minmax_element(offsets.begin(), offsets.end());
    const float spread = *highest - *lowest;
    std::vector<float> gaps;
    for (size_t i = 1; i < letters; ++i)
        gaps.push_back(((shown[i] - shown[i - 1]) - (reference[i] - reference[i - 1])) * scale);
    const float worstGap =
        std::abs(*std::max_element(gaps.begin(), gaps.end(),
                                   [](float a, float b) { return std::abs(a) < std::abs(b); }));
    RecordProperty("spreadPx", std::to_string(spread));
    RecordProperty("worstGapErrorPx", std::to_string(worstGap));
    EXPECT_LT(spread, 0.4f) << "letters drift along the line by up to " << spread << " px";
    EXPECT_LT(worstGap, 0.3f) << "a gap between two letters is off by " << worstGap << " px";
}

// The window's first size, the design size, the smallest window and twice the design size, at
// the frame's smallest and largest small-text sizes.
INSTANTIATE_TEST_SUITE_P(WindowSizes, TextSpacing,
                         ::testing::Values(SpacingCase{960, 8.5f}, SpacingCase{960, 10.0f},
                                           SpacingCase{960, 15.0f}, SpacingCase{1200, 9.0f},
                                           SpacingCase{800, 8.0f}, SpacingCase{800, 11.0f},
                                           SpacingCase{2400, 10.0f}),
                         [](const ::testing::TestParamInfo<SpacingCase>& c)
                         {
                             return std::to_string(c.param.width) + "px_size" +
                                    std::to_string(int(c.param.size * 10.0f));
                         });

} // namespace
} // namespace velmora::test
