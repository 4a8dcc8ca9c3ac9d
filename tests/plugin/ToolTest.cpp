// The command-line host's info subcommand and its handling of bad use.
#include "RunTool.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{

using velmora::test::runTool;
using velmora::test::ToolResult;

// Searches for fragments instead of comparing the whole text, so added fields do not break the
// test. Version 258 is 0x000102, the packed form of 0.1.2.
TEST(ToolInfo, JsonShowsIdentityAndTable)
{
    const ToolResult r = runTool("info --json");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* expected :
         {"\"name\": \"VELMORA\"", "\"maker\": \"Kestrane\"", "\"versionText\": \"0.1.2\"",
          "\"version\": 258", "\"uniqueId\": \"Kvel\"", "\"symbol\": \"ess_reduction\"",
          "\"bypass\"", "\"COROS / BACKING\"", "\"key\": \"reference\"", "\"group\": \"dpf_stereo\""})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected;
}

TEST(ToolInfo, TextListsEveryParameter)
{
    const ToolResult r = runTool("info");
    ASSERT_EQ(r.status, 0) << r.out;
    // A sample from both ends of the table and the middle, meters included.
    for (const char* symbol : {"role", "res_hz", "listen_hz", "in_peak", "ess_reduction"})
        EXPECT_NE(r.out.find(symbol), std::string::npos) << symbol;
}

// Status 2 is the mark of bad use, and the message must name what was wrong.
TEST(ToolUsage, BadUseExitsNonZeroWithOneLine)
{
    struct Case
    {
        const char* args;
        const char* says;
    };
    // No command at all, an unknown command, an unknown option, and an argument where none is
    // taken.
    for (const Case c : {Case{"", "usage: velmora"}, Case{"frobnicate", "unknown command"},
                         Case{"info --bogus", "unknown option --bogus"},
                         Case{"info extra", "takes no arguments"}})
    {
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
    // Asking for help is not bad use, so it ends with 0.
    const ToolResult help = runTool("info --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--json"), std::string::npos);
}

} // namespace
