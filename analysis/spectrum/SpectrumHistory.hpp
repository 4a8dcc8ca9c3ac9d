// The last 2048 frames of each channel, which every spectrum frame transforms, and the count of
// frames toward the next spectrum frame: one every 1024 frames once the history is full.
#pragma once

#include "BandLayout.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora
{

constexpr uint32_t kSpectrumHop = 1024; // frames between spectrum frames
constexpr uint32_t kSpectrumMask = kSpectrumSize - 1;

struct SpectrumHistory
{
    std::array<float, kSpectrumSize> left{}; // circular, oldest at `position`
    std::array<float, kSpectrumSize> right{};
    uint32_t position = 0;
    uint32_t hopCounter = 0; // frames since the last spectrum frame, once filled
};

// Frames until the next spectrum frame is due, counting the frame that completes it, after
// `frames` frames in all.
inline size_t framesToSpectrum(const SpectrumHistory& history, uint64_t frames)
{
    if (frames >= kSpectrumSize)
        return kSpectrumHop - history.hopCounter;
    return size_t(kSpectrumSize - 1 + kSpectrumHop) - frames;
}

} // namespace velmora
