// "--set symbol=value": which values are taken, limited or refused, and how they rank against the
// program and the proposals of --auto-fix and --apply.
#include "Options.hpp"
#include "Parameters.hpp"
#include "RunTool.hpp"
#include "ToolFixture.hpp"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{

// Checks how numbers on the command line are read, limited and ranked. The first test calls the
// parser directly; the other two run the tool on a file in the scratch folder and read its JSON
// report, stderr or plain text. Ranges, proposals and messages stand here as literals, so changing
// a limit in the parameter table or the wording of a message means changing the cases too.
TEST(ToolNumbers, OnlyPlainDecimalNumbersAreNumbers)
{
    struct Case
    {
        const char* text;
        bool accepted;
        double value;
    };
    // C's strtod takes hexadecimal, "inf", "nan" and leading blanks, so those rows fail if the
    // parser hands the text straight to it. "1e999" is well formed but too large for a double.
    const Case cases[] = {
        {"12", true, 12.0},        {"-3.5", true, -3.5},  {"+5.", true, 5.0},
        {".25", true, 0.25},       {"1e1", true, 10.0},   {"2.5E-1", true, 0.25},
        {"0x10", false, 0.0},      {"0x1p3", false, 0.0}, {"inf", false, 0.0},
        {"-infinity", false, 0.0}, {"nan", false, 0.0},   {"NAN(1)", false, 0.0},
        {" 5", false, 0.0},        {"5 ", false, 0.0},    {"", false, 0.0},
        {".", false, 0.0},         {"-", false, 0.0},     {"1e", false, 0.0},
        {"1e+", false, 0.0},       {"1,5", false, 0.0},   {"1e999", false, 0.0},
        {"--5", false, 0.0},
    };
    for (const Case& c : cases)
    {
        // No accepted row expects -1, so a parser that returns true without storing a result is
        // caught. After a refusal the value is not looked at.
        double value = -1.0;
        EXPECT_EQ(tool::parseDecimal(c.text, value), c.accepted) << "'" << c.text << "'";
        if (c.accepted)
        {
            EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        }
    }
}

// The value the JSON report lists for a parameter under "settings".
double settingOf(const std::string& json, const char* symbol)
{
    // Starting at the heading skips an equal key earlier in the report. Without the heading the
    // search starts at npos and gives NaN, which equals nothing, so the caller's comparison fails.
    return jsonNumber(json, symbol, json.find("\"settings\": {"));
}

TEST_F(ToolFiles, SetValuesAreCheckedAgainstTheParameterTable)
{
    const std::string in = writeMix("in.wav", 1.0, 48000, 2);
    const std::string out = path("out.wav");
    struct Case
    {
        const char* set;
        int status;
        const char* symbol; // accepted: the parameter and the value the plug-in got
        double value;
        const char* says; // refused: on stderr; accepted: a note on stderr, or "" for none
    };
    // A value outside a continuous range is limited with a note and status 0: -30 becomes -24.
    // Whole-number parameters and switches are refused instead, with status 2; "3.0" still passes
    // because its value is whole.
    const Case cases[] = {
        {"output=-30", 0, "output", -24.0, "--set output=-30 is outside -24..6 dB; using -24"},
        {"width=150.5", 0, "width", 150.0, "is outside 0..150 %; using 150"},
        {"punch=-100", 0, "punch", -100.0, ""},
        {"glue=1e1", 0, "glue", 10.0, ""},
        {"role=3", 0, "role", 3.0, ""},
        {"role=3.0", 0, "role", 3.0, ""},
        {"bypass=1", 0, "bypass", 1.0, ""},
        {"role=2.5", 2, nullptr, 0.0, "role takes a whole number from 0..5"},
        {"role=6", 2, nullptr, 0.0, "role takes a whole number"},
        {"role=-1", 2, nullptr, 0.0, "role takes a whole number"},
        {"bypass=0.5", 2, nullptr, 0.0, "bypass is a switch, 0 (off) or 1 (on)"},
        {"match=2", 2, nullptr, 0.0, "match is a switch"},
        {"glue=0x10", 2, nullptr, 0.0, "needs a number written in decimal, got '0x10'"},
        {"glue=0x1p3", 2, nullptr, 0.0, "needs a number written in decimal"},
        {"glue=inf", 2, nullptr, 0.0, "needs a number written in decimal"},
        {"glue=nan", 2, nullptr, 0.0, "needs a number written in decimal"},
        {"glue=1e999", 2, nullptr, 0.0, "needs a number written in decimal"},
        {"out_peak=0", 2, nullptr, 0.0, "--set needs symbol=value with an input parameter's"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.set);
        const ToolResult r =
            runToolApart("process " + in + " " + out + " --json --set " + std::string(c.set));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status != 0)
        {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            // Refused rows have a null symbol, which must not reach settingOf.
            continue;
        }
        EXPECT_EQ(settingOf(r.out, c.symbol), c.value) << r.out;
        // Searching for an empty string always succeeds, so silence on stderr needs its own check.
        if (c.says[0] != '\0')
        {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        else
        {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(ToolFiles, SetWinsOverTheProgramAndTheProposals)
{
    // A full-scale tone: auto-fix lowers the output to about -1 dB for the peaks.
    const std::string in = writeTone("loud.wav", 48000, {{8.0, 0.999f}});
    const std::string out = path("out.wav");
    struct Case
    {
        const char* options;
        double output;   // the output the plug-in ends with
        bool overridden; // the report says --set replaced a proposal
        const char* outputSource;
    };
    // A peak of 0.999 is about -0.00869 dB, so an output of -0.99131 dB brings it to -1 dB. The
    // last row spells the proposal with nine significant digits, enough to name one float exactly.
    // --set alone replaces no proposal and so counts as no override.
    const Case cases[] = {
        {"--auto-fix", -0.99131, false, "auto-fix"},
        {"--auto-fix --set output=-3", -3.0, true, "--set"},
        {"--apply picos --set output=-3", -3.0, true, "--set"},
        {"--set output=-3", -3.0, false, "--set"},
        // Equal to the proposal: nothing was overridden.
        {"--auto-fix --set output=-0.991309881", -0.99131, false, "--set"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        const ToolResult json = runTool("process " + in + " " + out + " --json " + c.options);
        ASSERT_EQ(json.status, 0) << json.out;
        EXPECT_NEAR(settingOf(json.out, "output"), c.output, 1e-5);
        // The same key also appears under "settings" with a number, so the search for the source
        // starts here.
        const size_t sources = json.out.find("\"settingSources\"");
        EXPECT_NE(json.out.find(std::string("\"output\": \"") + c.outputSource + "\"", sources),
                  std::string::npos)
            << json.out;
        const bool listed = json.out.find("\"overrides\": [\n") != std::string::npos;
        EXPECT_EQ(listed, c.overridden) << json.out;

        const ToolResult text = runTool("process " + in + " " + out + " " + c.options);
        ASSERT_EQ(text.status, 0) << text.out;
        // Holds both ways: the line must be missing when nothing was overridden. Each overriding
        // row sets -3, which is why the text can be fixed.
        EXPECT_EQ(text.out.find("--set wins: output = -3") != std::string::npos, c.overridden)
            << text.out;
    }

    // --set comes after the program, whose role it can change.
    const ToolResult role =
        runTool("process " + in + " " + out + " --json --program DRUMS --set role=1");
    ASSERT_EQ(role.status, 0) << role.out;
    EXPECT_EQ(settingOf(role.out, "role"), 1.0);
    // Only the role was replaced; the other values still come from the program.
    EXPECT_NE(role.out.find("\"intensity\": \"program\""), std::string::npos);
}

} // namespace
} // namespace velmora::test
