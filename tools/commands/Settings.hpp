// "--set symbol=value": a parameter's value as the user typed it, checked against the parameter
// table before the plug-in limits it silently.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::tool
{

struct Setting
{
    uint32_t index = 0; // the parameter's row
    float value = 0.0f; // what the plug-in is given: within the range, whole where it must be
    std::string note;   // non-empty when the value typed was limited to the range
};

// Parses "symbol=value". Refused (UsageError): an unknown symbol (a meter's too, unless
// `allowMeters`), a value that is not a plain decimal number, and for an integer or a switch any
// value that is not one of its whole values. A continuous value outside its range is limited to
// it, and `note` says so.
Setting parseSetting(const std::string& assignment, bool allowMeters);

// A value as the reports print it: up to 6 significant digits, no trailing zeros.
std::string formatValue(double value);

} // namespace velmora::tool
