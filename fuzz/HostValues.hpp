// What the session targets' hosts pass where a plug-in expects a value, a sample, an id or a
// saved state, read from the fuzzer's bytes; and, beside each reader, how a seed spells the
// usual case so that the host tests' sessions can start a corpus. A target writes its seeds
// when VELMORA_FUZZ_WRITE_SEEDS names a folder (SeedsOnRequest.cpp).
#pragma once

#include "ProviderBytes.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora::fuzz
{

// The dangerous values first, then some a host sends every day.
inline const double kSpecialValues[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(), 1e300, -1e300,
                                        0.0, 1.0, 0.5, -1.0, 1e-310};
constexpr int32_t kValueSteps = 100'000'000; // +-100000 in thousandths

// A special value, a usual one in thousandths (which a seed can spell exactly) or any double.
inline double anyValue(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 2))
    {
    case 0:
        return kSpecialValues[in.ConsumeIntegralInRange<size_t>(0, std::size(kSpecialValues) - 1)];
    case 1:
        return in.ConsumeIntegralInRange<int32_t>(-kValueSteps, kValueSteps) / 1000.0;
    default:
        return in.ConsumeFloatingPoint<double>();
    }
}
inline void spellValue(ProviderBytes& bytes, double value)
{
    bytes.integral<int>(0, 2, 1);
    bytes.integral<int32_t>(-kValueSteps, kValueSteps, int32_t(std::lround(value * 1000.0)));
}

// Audio between -2 and 2 in steps of 2^-14.
inline float audioSample(FuzzedDataProvider& in)
{
    return in.ConsumeIntegral<int16_t>() / 16384.0f;
}
// Mostly audio, sometimes any value.
inline float anySample(FuzzedDataProvider& in)
{
    if (in.ConsumeBool())
        return float(anyValue(in));
    return audioSample(in);
}
// Frame `frame` of a 750 Hz tone at 48 kHz, half scale, as anySample then audioSample read it:
// the left channel the tone, the right its inverse.
inline void spellToneFrame(ProviderBytes& bytes, int64_t frame)
{
    const double tone = 0.5 * std::sin(2.0 * 3.141592653589793 * 750.0 * double(frame) / 48000.0);
    bytes.boolean(false);
    bytes.integral<int16_t>(int16_t(std::lround(tone * 16384.0)));
    bytes.integral<int16_t>(int16_t(std::lround(-tone * 16384.0)));
}

// Mostly ids near the plug-in's own, sometimes any.
inline uint32_t anyId(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 30)
                            : in.ConsumeIntegral<uint32_t>();
}
inline void spellId(ProviderBytes& bytes, uint32_t id)
{
    bytes.boolean(id <= 30);
    if (id <= 30)
        bytes.integral<uint32_t>(0, 30, id);
    else
        bytes.integral<uint32_t>(id);
}

// A saved state's bytes changed at any positions, and perhaps cut short.
constexpr size_t kLargestChanges = 8;
inline void changeSavedState(FuzzedDataProvider& in, std::string& saved)
{
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, kLargestChanges);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t position = in.ConsumeIntegral<size_t>();
        const uint8_t value = in.ConsumeIntegral<uint8_t>();
        if (!saved.empty())
            saved[position % saved.size()] = char(value);
    }
    if (in.ConsumeBool())
        saved.resize(std::min(saved.size(), in.ConsumeIntegral<size_t>()));
}
// Bytes changed at (position, value), then cut to `kept` bytes (none cut when kept is SIZE_MAX).
inline void spellStateChanges(ProviderBytes& bytes,
                              const std::vector<std::pair<size_t, uint8_t>>& changes,
                              size_t kept = SIZE_MAX)
{
    bytes.integral<size_t>(0, kLargestChanges, changes.size());
    for (const auto& [position, value] : changes)
    {
        bytes.integral<size_t>(position);
        bytes.integral<uint8_t>(value);
    }
    bytes.boolean(kept != SIZE_MAX);
    if (kept != SIZE_MAX)
        bytes.integral<size_t>(kept);
}

// The host tests' sessions as named inputs; each target defines its own.
using Seeds = std::vector<std::pair<std::string, ProviderBytes>>;
Seeds sessionSeeds();

} // namespace velmora::fuzz
