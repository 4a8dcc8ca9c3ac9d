// velmora: a command-line host for the plug-in. It drives the real plug-in object through the
// framework's adaptor, as a DAW's wrapper does, and reaches every capability without a DAW.
#include "Command.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace velmora::tool;

namespace
{

void printOverview(std::FILE* stream)
{
    std::fprintf(stream, "usage: velmora <command> [options]\n\ncommands:\n");
    for (const Command& command : allCommands())
        std::fprintf(stream, "  %-10s %s\n", command.name, command.summary);
    std::fprintf(stream, "\n'velmora <command> --help' describes one command.\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
    {
        printOverview(stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        printOverview(stdout);
        return 0;
    }

    const Command* command = nullptr;
    for (const Command& c : allCommands())
        if (args[0] == c.name)
            command = &c;
    if (command == nullptr)
    {
        std::fprintf(stderr, "velmora: unknown command '%s' (try 'velmora --help')\n",
                     args[0].c_str());
        return 2;
    }

    const std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const std::string& arg : rest)
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(usageOf(*command).c_str(), stdout);
            return 0;
        }

    try
    {
        return command->run(parseArgs(rest, command->options));
    }
    catch (const UsageError& error)
    {
        std::fprintf(stderr, "velmora %s: %s\n", command->name, error.what());
        return 2;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "velmora %s: %s\n", command->name, error.what());
        return 1;
    }
}
