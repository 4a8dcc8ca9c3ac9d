/*
 * Gathers the subcommands into one table and turns a table entry into its usage text. The table
 * calls each command's factory function once, and the text is put together from the strings and
 * option list the factory filled in, so wording is changed there and only the exit statuses here.
 */
#include "Command.hpp"

namespace velmora::tool
{

const char* const kExitStatusText =
    "exit status: 0 done; 1 a file refused (input or output) or a failed reference; 2 bad use;\n"
    "3 analyze over several files or a folder: every file read, at least one High-confidence "
    "finding;\n"
    "4 analyze with --target, --max-true-peak or --max-range: every file read, at least one "
    "requirement\nmissed (4 wins over 3, 1 over both)\n";

const std::vector<Command>& allCommands()
{
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid.
    static const std::vector<Command> commands = {
        demoCommand(),    infoCommand(),    analyzeCommand(),
        compareCommand(), processCommand(), renderEditorCommand(),
    };
    return commands;
}

std::string usageOf(const Command& command)
{
    std::string text = "usage: velmora " + std::string(command.name);
    if (command.synopsis[0] != '\0')
        text += " " + std::string(command.synopsis);
    text += "\n  " + std::string(command.summary) + "\n";
    if (!command.options.empty())
    {
        text += "options:\n";
        for (const OptionSpec& option : command.options)
        {
            std::string left = "  --" + std::string(option.name);
            if (option.argument != nullptr)
                left += " " + std::string(option.argument);
            // Pads the left column so the help texts line up: "  --seconds N" has 13 characters
            // and gets 13 spaces. A longer entry is not cut, just followed by the single space
            // added below.
            if (left.size() < 26)
                left.append(26 - left.size(), ' ');
            text += left + " " + option.help + (option.repeatable ? " (repeatable)" : "") + "\n";
        }
    }
    text += command.details;
    text += kExitStatusText;
    return text;
}

} // namespace velmora::tool
