// One subcommand of the command-line host. Each lives in its own file and is listed once in
// Commands.cpp.
#pragma once

#include "Options.hpp"

#include <string>
#include <vector>

namespace velmora::tool
{

struct Command
{
    const char* name;
    const char* synopsis; // arguments after the name, for the usage line
    const char* summary;  // one line for the command list
    std::vector<OptionSpec> options;
    int (*run)(const ParsedArgs& args);
    const char* details; // text after the options in the usage text; "" for none
};

const std::vector<Command>& allCommands();

// The command's usage text: synopsis, summary, options, details and the exit statuses.
std::string usageOf(const Command& command);

// The exit statuses, as the usage texts list them.
extern const char* const kExitStatusText;

Command infoCommand();
Command analyzeCommand();
Command processCommand();
Command renderEditorCommand();
Command compareCommand();
Command demoCommand();

} // namespace velmora::tool
