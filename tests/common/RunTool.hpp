// Runs the command-line host as a user would and collects what it printed (stdout and stderr)
// and its exit status. VELMORA_TOOL is the tool's path, given by the test's build.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace velmora::test
{

struct ToolResult
{
    int status = -1; // exit status; -1 when the tool did not exit normally
    std::string out;
};

inline ToolResult runTool(const std::string& arguments)
{
    const std::string command = std::string(VELMORA_TOOL) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ToolResult result;
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

} // namespace velmora::test
