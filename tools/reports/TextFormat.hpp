// printf for the text reports: into the end of a string, or a single figure as a string.
#pragma once

#include <string>

namespace velmora::tool
{

// Appends the formatted text to `out`, whatever its length.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One number in a printf format ("%+.2f dB").
std::string formatted(const char* format, double value);

} // namespace velmora::tool
