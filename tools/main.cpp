// velmora: a command-line host for the plug-in. It drives the real plug-in object through the
// framework's adaptor, as a DAW's wrapper does, and reaches every capability without a DAW.
#include "Command.hpp"
#include "Os.hpp"
#include "Version.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace velmora::tool;

namespace
{

// Goes to stdout when asked for and to stderr when the command line was empty, so piped output
// does not mix with a complaint. The first pass finds the longest name, which the second uses to
// line up the summaries.
void printOverview(std::FILE* stream)
{
    std::fprintf(stream, "usage: velmora <command> [options]\n\ncommands:\n");
    int width = 0;
    for (const Command& command : allCommands())
        width = std::max(width, static_cast<int>(std::strlen(command.name)));
    for (const Command& command : allCommands())
        std::fprintf(stream, "  %-*s  %s\n", width, command.name, command.summary);
    std::fprintf(stream,
                 "\n'velmora help <command>' or 'velmora <command> --help' describes one command;\n"
                 "'velmora --version' prints the version.\n\n%s",
                 kExitStatusText);
}

// Matches the exact, case-sensitive name. The pointer refers to the table's own element, so the
// table behind `allCommands` has to outlive it.
const Command* findCommand(const std::string& name)
{
    for (const Command& c : allCommands())
        if (name == c.name)
            return &c;
    return nullptr;
}

int unknownCommand(const std::string& name)
{
    std::fprintf(stderr, "velmora: unknown command '%s' (try 'velmora --help')\n", name.c_str());
    return kExitBadUse;
}

} // namespace

int main(int argc, char** argv)
{
    // Reports are the same bytes on every system, and file names arrive as typed.
    velmora::os::useBinaryStandardStreams();
    const std::vector<std::string> args = velmora::os::arguments(argc, argv);
    // From here on `args[0]` is the command, not the program name, and the check makes reading it
    // valid.
    if (args.empty())
    {
        printOverview(stderr);
        return kExitBadUse;
    }
    if (args[0] == "--version" || args[0] == "-V")
    {
        std::printf("velmora %s\n", velmora::kVersionText);
        return kExitOk;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        // A bare "help" falls through to the overview, as "--help" does. An unknown name is
        // reported before surplus arguments are.
        if (args[0] == "help" && args.size() > 1)
        {
            const Command* command = findCommand(args[1]);
            if (command == nullptr)
                return unknownCommand(args[1]);
            if (args.size() > 2)
            {
                std::fprintf(stderr, "velmora help: takes one command name\n");
                return kExitBadUse;
            }
            std::fputs(usageOf(*command).c_str(), stdout);
            return kExitOk;
        }
        printOverview(stdout);
        return kExitOk;
    }

    const Command* command = findCommand(args[0]);
    if (command == nullptr)
        return unknownCommand(args[0]);

    // Everything after the command name; empty when the command stands alone.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Looks for a help request before the options are parsed, so it is answered even when the
    // other arguments are wrong or incomplete. After "--" the words are no longer options, so a
    // file called "-h" can still be passed.
    for (const std::string& arg : rest)
    {
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(usageOf(*command).c_str(), stdout);
            return kExitOk;
        }
    }

    // Parsing happens inside the try block, so its errors are reported like the command's own. A
    // UsageError exits with `kExitBadUse`, any other standard exception with `kExitRefused`; both
    // messages go to stderr with the command's name in front.
    try
    {
        return command->run(parseArgs(rest, command->options));
    }
    catch (const UsageError& error)
    {
        std::fprintf(stderr, "velmora %s: %s\n", command->name, error.what());
        return kExitBadUse;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "velmora %s: %s\n", command->name, error.what());
        return kExitRefused;
    }
}
