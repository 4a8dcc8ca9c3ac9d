// Shared option parsing for the command-line host's subcommands.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::tool
{

// Exit statuses, as the overview documents them.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1; // a file refused (input or output), or a failed reference
constexpr int kExitBadUse = 2;
// analyze over several files or a folder: every file was read and at least one has a finding
// of high confidence. Distinct from 1 so that a pipeline can tell a mix to fix from a file it
// could not check.
constexpr int kExitHighFinding = 3;
// analyze with --target, --max-true-peak or --max-range: every file was read and at least one
// misses a requirement. It wins over 3: the requirements are what the caller asked to check,
// and a finding is advice. 1 wins over both, since a file not read was not checked at all.
constexpr int kExitRequirementMissed = 4;

// A bad command line: main prints "velmora: <what>" on one line and exits with status 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Any other failure of a subcommand: one line, exit status 1.
struct CommandError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct OptionSpec
{
    const char* name;     // without the leading "--"
    const char* argument; // the value's name in the usage text; nullptr for a flag
    const char* help;
    bool repeatable = false;
};

class ParsedArgs
{
public:
    bool has(const std::string& name) const { return values.count(name) != 0; }
    // The value of an option given once; `fallback` when absent.
    std::string get(const std::string& name, const std::string& fallback = "") const;
    // Every value of a repeatable option, in command-line order.
    std::vector<std::string> getAll(const std::string& name) const;
    // The value parsed as a plain decimal number; anything else is a usage error.
    double getNumber(const std::string& name, double fallback) const;
    long getInteger(const std::string& name, long fallback, long minValue, long maxValue) const;

    std::vector<std::string> positionals;
    std::map<std::string, std::vector<std::string>> values;
};

// A plain decimal number: an optional sign, digits with an optional point, an optional exponent.
// The other forms strtod accepts (hexadecimal, "inf", "nan", leading blanks) are refused, and so
// is a value too large for a double. False when `text` is not such a number.
bool parseDecimal(const std::string& text, double& value);

// Accepts "--name value", "--name=value" and "--flag"; "--" ends the options.
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options);

} // namespace velmora::tool
