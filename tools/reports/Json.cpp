/*
 * Builds indented JSON in one string as the calls arrive. Keys, values and opening brackets first
 * pass through beforeValue, which uses the hasItems stack and the afterKey flag to decide on
 * comma, line break and indent. Begin and end calls must pair up, and each key needs a value or an
 * opening bracket next.
 */
#include "Json.hpp"

#include <cmath>
#include <cstdio>

namespace velmora::tool
{

std::string JsonWriter::escape(const std::string& text)
{
    std::string escaped = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters; they are copied unchanged.
    for (const unsigned char c : text)
    {
        switch (c)
        {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (c < 0x20)
            {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                escaped += buffer;
            }
            else
                escaped += static_cast<char>(c);
        }
    }
    return escaped + "\"";
}

void JsonWriter::newline()
{
    out += '\n';
    out.append(2 * hasItems.size(), ' ');
}

void JsonWriter::beforeValue()
{
    // The key has already placed the comma and indent, so its value stays on the same line.
    if (afterKey)
    {
        afterKey = false;
        return;
    }
    if (!hasItems.empty())
    {
        // The first item finds false and gets no comma; the second finds true and gets one.
        if (hasItems.back())
            out += ',';
        hasItems.back() = true;
        newline();
    }
}

JsonWriter& JsonWriter::beginObject()
{
    beforeValue();
    out += '{';
    hasItems.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    const bool items = hasItems.back();
    // Popped before newline(), so the closing bracket lands at the parent's indent. An empty
    // object skips the line break and stays "{}".
    hasItems.pop_back();
    if (items)
        newline();
    out += '}';
    if (hasItems.empty())
        out += '\n';
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    beforeValue();
    out += '[';
    hasItems.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    const bool items = hasItems.back();
    hasItems.pop_back();
    if (items)
        newline();
    out += ']';
    return *this;
}

JsonWriter& JsonWriter::key(const std::string& name)
{
    beforeValue();
    out += escape(name) + ": ";
    afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text)
{
    beforeValue();
    out += escape(text);
    return *this;
}

JsonWriter& JsonWriter::value(float number)
{
    beforeValue();
    if (!std::isfinite(number))
    {
        out += "null";
        return *this;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(number));
    out += buffer;
    return *this;
}

JsonWriter& JsonWriter::value(double number)
{
    beforeValue();
    if (!std::isfinite(number))
    {
        out += "null";
        return *this;
    }
    char buffer[32];
    // Seventeen digits bring a double back exactly; 0.1 prints as 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", number);
    out += buffer;
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number)
{
    beforeValue();
    out += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag)
{
    beforeValue();
    out += flag ? "true" : "false";
    return *this;
}

} // namespace velmora::tool
