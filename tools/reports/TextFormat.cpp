/*
 * Formats printf-style text of unknown length by measuring it first and then writing it into the
 * string.
 */
#include "TextFormat.hpp"

#include <cstdarg>
#include <cstdio>

namespace velmora::tool
{

void appendf(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0)
    {
        const size_t at = out.size();
        // One extra character for the terminating null, dropped again below.
        out.resize(at + static_cast<size_t>(size) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(size) + 1, format, again);
        out.resize(at + static_cast<size_t>(size));
    }
    va_end(again);
}

std::string formatted(const char* format, double value)
{
    std::string out;
    appendf(out, format, value);
    return out;
}

} // namespace velmora::tool
