// Runs the command-line host as a user would and collects what it printed (stdout and stderr)
// and its exit status. VELMORA_TOOL is the tool's path, given by the test's build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test
{

struct ToolResult
{
    int status = -1; // exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err; // stderr, when run by runToolApart; runTool merges it into `out`
};

inline ToolResult runShell(const std::string& command)
{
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

inline ToolResult runTool(const std::string& arguments)
{
    return runShell(std::string(VELMORA_TOOL) + " " + arguments + " 2>&1");
}

// The same, with stdout and stderr kept apart.
inline ToolResult runToolApart(const std::string& arguments)
{
    char name[] = "/tmp/velmora-stderr-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return {};
    close(fd);
    ToolResult result = runShell(std::string(VELMORA_TOOL) + " " + arguments + " 2>'" + name + "'");
    if (FILE* err = std::fopen(name, "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, err)) > 0)
            result.err.append(buffer, n);
        std::fclose(err);
    }
    std::remove(name);
    return result;
}

} // namespace velmora::test
