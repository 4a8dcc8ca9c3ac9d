// The command-line host's info subcommand, its help and version, and its handling of bad use.
#include "RunTool.hpp"
#include "Version.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

using velmora::test::runTool;
using velmora::test::ToolResult;

// Runs the tool without any audio file and checks what it says about itself, how it refuses a
// wrong command line and what its help shows. Bad use must end with status 2, while help and
// version that were asked for end with 0.
TEST(ToolInfo, JsonShowsIdentityAndTable)
{
    const ToolResult r = runTool("info --json");
    ASSERT_EQ(r.status, 0) << r.out;
    // The numeric version packs the text version one byte per part: 0.1.2 gives 1 * 256 + 2 = 258,
    // so both strings change together.
    for (const char* expected :
         {"\"name\": \"VELMORA\"", "\"maker\": \"Kestrane\"", "\"versionText\": \"0.1.2\"",
          "\"version\": 258", "\"uniqueId\": \"Kvel\"", "\"symbol\": \"ess_reduction\"",
          "\"bypass\"", "\"COROS / BACKING\"", "\"key\": \"reference\"",
          "\"group\": \"dpf_stereo\""})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected;
}

TEST(ToolInfo, TextListsEveryParameter)
{
    const ToolResult r = runTool("info");
    ASSERT_EQ(r.status, 0) << r.out;
    // Takes in inputs such as role and outputs such as in_peak, since the list has to show both
    // kinds.
    for (const char* symbol : {"role", "res_hz", "listen_hz", "in_peak", "ess_reduction"})
        EXPECT_NE(r.out.find(symbol), std::string::npos) << symbol;
}

TEST(ToolUsage, BadUseExitsNonZeroWithOneLine)
{
    struct Case
    {
        const char* args;
        const char* says;
    };
    // The WAV names here are never created. Status 2 rather than 1 therefore also shows that the
    // options are checked before a file is opened.
    for (const Case c :
         {Case{"", "usage: velmora"}, Case{"frobnicate", "unknown command"},
          Case{"info --bogus", "unknown option --bogus"}, Case{"info extra", "takes no arguments"},
          Case{"help frobnicate", "unknown command 'frobnicate'"},
          Case{"help info analyze", "takes one command name"},
          Case{"analyze x.wav --seconds 0", "--seconds needs a duration above 0"},
          Case{"analyze x.wav --seconds 0x4", "needs a number written in decimal"},
          Case{"process in.wav out.wav --format wav", "--format takes f32, s24 or s16"}})
    {
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
}

TEST(ToolUsage, HelpVersionAndExitStatuses)
{
    struct Case
    {
        const char* args;
        std::vector<const char*> says;
    };
    // Must outlive the cases, which keep a pointer into it.
    const std::string version = "velmora " + std::string(velmora::kVersionText) + "\n";
    const Case cases[] = {
        {"--version", {version.c_str()}},
        {"--help", {"render-editor", "exit status: 0 done; 1 a file refused", "2 bad use"}},
        {"help", {"commands:"}},
        {"help process", {"usage: velmora process IN.wav OUT.wav", "--format", "exit status"}},
        {"info --help", {"--json", "exit status"}},
        {"analyze --help",
         {"[x] / [ ]", "ALTA", "REVISAR", "OIR", "owns no transform bin", "exit status"}},
    };
    for (const Case& c : cases)
    {
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        for (const char* part : c.says)
            EXPECT_NE(r.out.find(part), std::string::npos) << c.args << ": " << part << "\n"
                                                           << r.out;
    }
    // The search above would accept extra text around the version; this allows that one line and
    // nothing else.
    EXPECT_EQ(runTool("--version").out, version);

    // Every summary in the overview starts in the same column, the longest name included.
    std::istringstream overview(runTool("--help").out);
    std::string line;
    std::vector<size_t> columns;
    // The "commands:" heading opens the list and a blank line closes it. Names are indented by
    // two, so the first space from index 2 ends the name and the next other character starts the
    // summary: for "info" followed by six spaces, that is column 12.
    bool inList = false;
    while (std::getline(overview, line))
    {
        if (line == "commands:")
            inList = true;
        else if (line.empty())
            inList = false;
        else if (inList)
            columns.push_back(line.find_first_not_of(' ', line.find(' ', 2)));
    }
    // One entry per command, so a new command changes this number. It also stops an empty list
    // from passing the loop below unchecked.
    ASSERT_EQ(columns.size(), 6u);
    for (const size_t column : columns)
        EXPECT_EQ(column, columns.front());
}

} // namespace
