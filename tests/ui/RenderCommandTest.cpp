// velmora render-editor run as a user runs it: the PNG it writes is read back and probed, with
// synthesised WAV files played through the plug-in's own analysis.
#include "Pixels.hpp"
#include "PngFile.hpp"
#include "RunTool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace velmora::test
{
namespace
{

// A scratch folder for the suite, with the synthesised mix and reference in it.
class RenderEditorCommand : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/velmora-render-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string make =
            std::string(VELMORA_DEMO_SIGNALS) + " " + path("mix.wav") + " " + path("reference.wav");
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());
    }
    static std::string path(const std::string& name) { return folder + "/" + name; }

    // Runs the command into a fresh PNG and reads it back.
    RgbaImage render(const std::string& options)
    {
        const std::string out = path("frame-" + std::to_string(++counter) + ".png");
        const ToolResult result = runTool("render-editor " + out + " " + options);
        EXPECT_EQ(result.status, 0) << result.out;
        return readPng(out);
    }

    static std::string folder;
    int counter = 0;
};

std::string RenderEditorCommand::folder;

float rowY(uint32_t row)
{
    return kListFirstRowY + kListRowHeight * float(row);
}

// The spectrum area between the frequency labels and the title.
constexpr Area kSpectrumArea{45, 190, 1150, 273};

TEST_F(RenderEditorCommand, DrawsAtTheRequestedSize)
{
    struct SizeCase
    {
        const char* option;
        uint32_t width, height;
    };
    const SizeCase cases[] = {
        {"", 960, 700},
        {"--size 1200x875", 1200, 875},
        {"--size 2400x1750", 2400, 1750},
        {"--size 801x583", 801, 583},
    };
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(c.option);
        const RgbaImage image = render(c.option);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        EXPECT_TRUE(filledWith(image, {3, 150, 27, 300}, kBackgroundColor));
        EXPECT_TRUE(filledWith(image, {700, 158, 940, 186}, kPanelColor));
        EXPECT_TRUE(filledWith(image, {35, 112, 70, 136}, kActiveButtonColor)) << "role button";
        // Opaque everywhere: a host window has nothing behind the editor.
        for (size_t i = 3; i < image.pixels.size(); i += 4)
            ASSERT_EQ(image.pixels[i], 255);
    }
}

TEST_F(RenderEditorCommand, ShowsTheLiveAnalysisTheReferenceAndTheDiagnosis)
{
    const std::string analysis = "--size 1200x875 --analyze " + path("mix.wav") + " --role 1";
    const RgbaImage plain = render(analysis);
    const RgbaImage full =
        render(analysis + " --reference " + path("reference.wav") + " --suggest");

    // Bars from the live analysis in both; the reference's white line only with a reference.
    EXPECT_GT(countNear(plain, kSpectrumArea, kAccentColor), 1000);
    EXPECT_GT(countNear(full, kSpectrumArea, kAccentColor), 1000);
    EXPECT_TRUE(freeOf(plain, kSpectrumArea, kTextColor));
    EXPECT_GT(countNear(full, kSpectrumArea, kTextColor, 60), 200);

    // The mix is boomy, rings near 2.5 kHz, peaks at full scale and is bright for a lead
    // vocal: four rows, of which only "PICOS" (third) is preselected.
    EXPECT_TRUE(filledWith(plain, {40, 360, 780, 565}, kPanelColor)) << "no diagnosis asked";
    const Rgb expected[] = {kSelectionBoxColor, kSelectionBoxColor, kAccentColor,
                            kSelectionBoxColor};
    for (uint32_t row = 0; row < 4; ++row)
        EXPECT_TRUE(filledWith(full, {46, rowY(row) - 7, 56, rowY(row) + 3}, expected[row]))
            << "row " << row;
    EXPECT_TRUE(filledWith(full, {46, rowY(4) - 7, 780, rowY(4) + 8}, kPanelColor));
}

TEST_F(RenderEditorCommand, SelectsTheChosenProposals)
{
    const RgbaImage image = render("--size 1200x875 --analyze " + path("mix.wav") +
                                   " --role 1 --select 'LOW END,VOCAL'");
    const Rgb expected[] = {kAccentColor, kSelectionBoxColor, kSelectionBoxColor, kAccentColor};
    for (uint32_t row = 0; row < 4; ++row)
        EXPECT_TRUE(filledWith(image, {46, rowY(row) - 7, 56, rowY(row) + 3}, expected[row]))
            << "row " << row;
}

TEST_F(RenderEditorCommand, ShowsTheAdvancedPageAndTheValuesSet)
{
    // Advanced slot 5 is the mix knob: empty at 0; slot 1, punch, half full at its default.
    const RgbaImage image =
        render("--size 1200x875 --advanced --set mix=0 --set bypass=1 --set listen=1");
    EXPECT_TRUE(freeOf(image, {425, 700, 485, 756}, kAccentColor)) << "mix at 0";
    EXPECT_GT(countNear(image, {420, 598, 455, 640}, kAccentColor), 50) << "punch, left half";
    EXPECT_TRUE(freeOf(image, {458, 598, 490, 660}, kAccentColor)) << "punch, right half";
    // "BYPASS / ORIGINAL" dark, "SALIR DE ESCUCHA" lit.
    EXPECT_TRUE(filledWith(image, {832, 489, 880, 513}, kPanelColor));
    EXPECT_TRUE(filledWith(image, {945, 804, 980, 828}, kActiveButtonColor));
}

TEST_F(RenderEditorCommand, HoverShowsTheReadoutOfTheBandUnderThePointer)
{
    // Band 9's column stands at x 358..383 of the design canvas; the pointer at its middle, in
    // window pixels at the window's first size.
    const std::string analysis = "--analyze " + path("mix.wav") + " --reference " +
                                 path("reference.wav");
    const RgbaImage plain = render(analysis);
    const RgbaImage hovered = render(analysis + " --hover 296,200");
    const RgbaImage away = render(analysis + " --hover 296,400");
    // The readout: a box of the background's colour with text, right of the column.
    EXPECT_GT(countNear(hovered, {395, 195, 700, 230}, kBackgroundColor), 500);
    EXPECT_TRUE(freeOf(plain, {395, 195, 700, 230}, kBackgroundColor, 3));
    EXPECT_GT(countToward(hovered, {395, 195, 700, 230}, kBackgroundColor, kTextColor), 100);
    // The pointer off the spectrum shows nothing more than no pointer.
    EXPECT_EQ(away.pixels, plain.pixels);
}

TEST_F(RenderEditorCommand, RefusesWhatItCannotDraw)
{
    struct BadCase
    {
        const char* arguments;
        int status;
        const char* says;
    };
    const std::string out = path("refused.png");
    const BadCase cases[] = {
        {"", 2, "one output PNG file"},
        {"--size 0x100", 2, "--size"},
        {"--size 640", 2, "--size"},
        {"--size 9000x100", 2, "--size"},
        {"--size 64x-5", 2, "--size"},
        {"--set nosuch=1", 2, "--set"},
        {"--set low=loud", 2, "--set"},
        {"--role nobody", 2, "unknown role"},
        {"--suggest --select 'LOW END'", 2, "not a proposal"},
        {"--analyze /nonexistent/mix.wav", 1, ""},
        {"--hover 960,10", 2, "--hover"},
        {"--size 1200x875 --hover 10,875", 2, "--hover"},
        {"--hover 10", 2, "--hover"},
        {"--hover -1,10", 2, "--hover"},
        {"--hover 1e3,10", 2, "--hover"},
    };
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const std::string target = c.arguments[0] == '\0' ? "" : out + " ";
        const ToolResult result = runTool("render-editor " + target + c.arguments);
        EXPECT_EQ(result.status, c.status) << result.out;
        EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "a picture was written";
    }
    const ToolResult unwritable = runTool("render-editor /nonexistent/folder/frame.png");
    EXPECT_EQ(unwritable.status, 1) << unwritable.out;
    EXPECT_NE(unwritable.out.find("/nonexistent/folder/frame.png"), std::string::npos);
}

} // namespace
} // namespace velmora::test
