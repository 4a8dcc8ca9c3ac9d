// Reads a reference mix from a WAV file into memory. Runs on the analysis thread (and in tools),
// never on the audio thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora
{

struct ReferenceTrack
{
    uint32_t sampleRate = 0;    // Hz, 16000..96000
    uint32_t channels = 0;      // 1 or 2, as stored in the file
    std::vector<float> samples; // 2 x frames, interleaved left, right; mono stored twice

    size_t frames() const { return samples.size() / 2; }
};

// A refused file; what() is one of the reader's user-facing messages.
struct WavError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Throws WavError with the message of the first check that fails.
ReferenceTrack readReferenceWav(const std::string& path);

} // namespace velmora
