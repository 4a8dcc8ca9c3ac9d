// A small streaming JSON writer for the command-line host's --json output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::tool
{

class JsonWriter
{
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(const std::string& name);

    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text) { return value(std::string(text)); }
    // Floats keep every significant digit (9); non-finite numbers become null.
    JsonWriter& value(float number);
    JsonWriter& value(double number);
    JsonWriter& value(int64_t number);
    JsonWriter& value(uint32_t number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(int32_t number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(bool flag);

    const std::string& str() const { return out; }

    static std::string escape(const std::string& text);

private:
    void beforeValue();
    void newline();

    std::string out;
    std::vector<bool> hasItems; // one entry per open object or array
    bool afterKey = false;
};

} // namespace velmora::tool
