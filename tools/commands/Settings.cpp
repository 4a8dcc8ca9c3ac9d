/*
 * Turns a typed symbol=value into a parameter table row and a float within that row's range. The
 * symbol picks the row, the text after the sign becomes a double, and the row's kind then decides
 * whether an out-of-range value is refused or limited. The number formatter also writes the ranges
 * and limited values in the messages.
 */
#include "Settings.hpp"

#include "Options.hpp"
#include "Parameters.hpp"

#include <cmath>
#include <cstdio>

namespace velmora::tool
{

std::string formatValue(double value)
{
    // %g needs at most 13 characters, as in -1.23457e+308, so 32 bytes are enough.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

Setting parseSetting(const std::string& assignment, bool allowMeters)
{
    const auto eq = assignment.find('=');
    const std::string symbol = assignment.substr(0, eq);
    const uint32_t index = parameterIndex(symbol.c_str());
    const uint32_t rows = allowMeters ? kParameterCount : kInputParameterCount;
    // Without a sign, substr(0, npos) took the whole text as the symbol, so npos must be refused
    // here, before eq + 1 wraps to 0.
    if (eq == std::string::npos || index >= rows)
        throw UsageError(std::string("--set needs symbol=value with ") +
                         (allowMeters ? "a parameter's" : "an input parameter's") +
                         " symbol, got '" + assignment + "'");

    const std::string text = assignment.substr(eq + 1);
    double requested = 0.0;
    if (!parseDecimal(text, requested))
        throw UsageError("--set " + symbol + " needs a number written in decimal, got '" + text +
                         "'");

    const ParameterInfo& row = kParameters[index];
    const std::string range = formatValue(row.minValue) + ".." + formatValue(row.maxValue) +
                              (row.unit[0] != '\0' ? std::string(" ") + row.unit : "");
    Setting setting;
    setting.index = index;
    if (row.kind == ParameterKind::Switch || row.kind == ParameterKind::Integer)
    {
        // A host would round these silently; a typed 0.5 or 2.5 is more likely a mistake.
        if (requested != std::floor(requested) || requested < row.minValue ||
            requested > row.maxValue)
            throw UsageError("--set " + assignment + ": " + symbol +
                             (row.kind == ParameterKind::Switch
                                  ? " is a switch, 0 (off) or 1 (on)"
                                  : " takes a whole number from " + range));
        setting.value = static_cast<float>(requested);
        return setting;
    }
    setting.value = clampParameter(index, static_cast<float>(requested));
    // Compares the typed double, not the stored float, so rounding to float alone adds no note.
    if (requested < row.minValue || requested > row.maxValue)
        setting.note = "--set " + assignment + " is outside " + range + "; using " +
                       formatValue(setting.value);
    return setting;
}

} // namespace velmora::tool
