// The bytes a FuzzedDataProvider reads back as a chosen sequence of values: how the session
// targets' seeds are written. The provider takes integers from the end of the input (the first
// one taken is the last byte, most significant byte first) and strings from the front, so the
// two are kept apart here and joined at the end. Each call must mirror, in order and with the same
// range, the call the target makes at that point of its session.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace velmora::fuzz
{

class ProviderBytes
{
public:
    // What ConsumeIntegralInRange<T>(min, max) returns as `value` (min <= value <= max).
    template <typename T> void integral(T min, T max, T value)
    {
        static_assert(std::is_integral<T>::value, "an integral type");
        const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
        const uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(min);
        size_t bytes = 0;
        while (bytes < sizeof(T) && (range >> (8 * bytes)) > 0)
            ++bytes;
        for (size_t k = bytes; k-- > 0;)
            back_.push_back(uint8_t(offset >> (8 * k)));
    }
    template <typename T> void integral(T value)
    {
        integral<T>(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value);
    }
    void boolean(bool value) { integral<uint8_t>(value ? 1 : 0); }

    // What ConsumeRandomLengthString(max) returns as `text` (shorter than max).
    void text(const std::string& value)
    {
        for (char c : value)
        {
            front_ += c;
            if (c == '\\')
                front_ += '\\';
        }
        front_ += "\\e";
    }

    std::string bytes() const { return front_ + std::string(back_.rbegin(), back_.rend()); }

private:
    std::string front_;
    std::vector<uint8_t> back_; // in the order the provider takes them
};

} // namespace velmora::fuzz
