/*
 * Turns a subcommand's words into positionals and named option values, checked against that
 * command's option table. parseArgs fills the map once, and the getters read it afterwards,
 * converting text to numbers only on request. A bad number therefore surfaces when a command asks
 * for it, not while the words are being split. Both stages report a bad command line by throwing
 * UsageError.
 */
#include "Options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmora::tool
{

// The fallback covers only an absent option: "--name=" stores an empty string, and that is what
// comes back.
std::string ParsedArgs::get(const std::string& name, const std::string& fallback) const
{
    const auto it = values.find(name);
    return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> ParsedArgs::getAll(const std::string& name) const
{
    const auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>{} : it->second;
}

// Checks the spelling by hand before strtod sees it. For "-1.5e3" the sign moves i to 1, the
// mantissa counts two digits, the exponent one, and i ends at 6, the length of the text.
bool parseDecimal(const std::string& text, double& value)
{
    size_t i = 0;
    const auto digits = [&]
    {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Digits on both sides of the point are added up, so "5." and ".5" pass while "." alone does
    // not.
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.')
    {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    // Leftover characters refuse the text: "12dB" stops at 2 of 4, and "0x10" stops at the x.
    if (i != text.size())
        return false;
    // An overflowing number has already been written to `value` as an infinity when false is
    // returned, so callers must test the result first.
    value = std::strtod(text.c_str(), nullptr);
    // Underflow to zero or a denormal is harmless; overflow is not.
    return std::isfinite(value);
}

double ParsedArgs::getNumber(const std::string& name, double fallback) const
{
    if (!has(name))
        return fallback;
    const std::string text = get(name);
    double value = 0.0;
    if (!parseDecimal(text, value))
        throw UsageError("--" + name + " needs a number written in decimal, got '" + text + "'");
    return value;
}

long ParsedArgs::getInteger(const std::string& name, long fallback, long minValue,
                            long maxValue) const
{
    if (!has(name))
        return fallback;
    const std::string text = get(name);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtol then leaves `end` on the terminator just as a
    // full match does.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < minValue || value > maxValue)
        throw UsageError("--" + name + " needs a whole number from " + std::to_string(minValue) +
                         " to " + std::to_string(maxValue) + ", got '" + text + "'");
    return value;
}

ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options)
{
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // A lone "-" and words such as "-5" count as positionals, since an option must start with
        // two dashes.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0)
        {
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        std::string name = arg.substr(2);
        std::string value;
        bool hasInlineValue = false;
        // Splits at the first '=' only, so "--set=a=3" gives the name "set" and the value "a=3".
        if (const auto eq = name.find('='); eq != std::string::npos)
        {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasInlineValue = true;
        }

        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : options)
            if (name == s.name)
                option = &s;
        if (option == nullptr)
            throw UsageError("unknown option --" + name);

        if (option->argument == nullptr)
        {
            if (hasInlineValue)
                throw UsageError("--" + name + " takes no value");
        }
        else if (!hasInlineValue)
        {
            if (i + 1 >= args.size())
                throw UsageError("--" + name + " needs a value");
            // The next word is consumed whatever it looks like, even if it starts with "--";
            // advancing i keeps it from being parsed again.
            value = args[++i];
        }

        // Indexing creates the entry, which is what has() looks for. A flag stores an empty
        // string, so a repeat is noticed even when the first value was empty.
        auto& slot = parsed.values[name];
        if (!slot.empty() && !option->repeatable)
            throw UsageError("--" + name + " given more than once");
        slot.push_back(value);
    }
    return parsed;
}

} // namespace velmora::tool
