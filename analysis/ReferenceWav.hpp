// Reads a reference mix from a WAV file into memory. Runs on the analysis thread (and in tools),
// never on the audio thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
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
    WavError(const char* message, std::string found)
        : std::runtime_error(message), why(std::move(found))
    {
    }

    // What was found, in English, for a person reading a tool's output (the message itself is
    // the plug-in's); empty when nothing more is known.
    const std::string& reason() const { return why; }

private:
    std::string why;
};

// The reader's messages, in the order its checks run.
extern const char* const kWavOpenMessage;      // missing, unreadable, or not a regular file
extern const char* const kWavSizeMessage;      // under 44 bytes or over 512 MiB
extern const char* const kWavSignatureMessage; // short read, no RIFF/WAVE signature
extern const char* const kWavTruncatedMessage; // a chunk runs past the end of the file
extern const char* const kWavFormatMessage;    // no data, or a format the analysis cannot use
extern const char* const kWavLengthMessage;    // under 0.1 s or over 600 s
extern const char* const kWavValuesMessage;    // NaN, infinity or magnitude above 8.0

constexpr uint64_t kMaxReferenceWavBytes = 536870912; // 512 MiB

// Reads a RIFF/WAVE file whole: mono or stereo, 16..96 kHz, PCM 16/24/32 or float 32/64,
// 0.1..600 s. A path naming anything but a regular file (a directory, a FIFO, a device) is
// refused at once as unopenable, without blocking. The file is read through a 1 MiB window
// (WavStream), so the heap holds little more than the decoded track. Throws WavError with the
// message of the first check that fails; nothing is kept on failure.
ReferenceTrack readReferenceWav(const std::string& path);

// The same read, asking `keepReading` before each window: when it answers false the read ends
// there and nothing is returned. A stop thus ends the read of the largest file within one
// window (1 MiB) instead of after all of it.
std::optional<ReferenceTrack> readReferenceWav(const std::string& path,
                                               const std::function<bool()>& keepReading);

} // namespace velmora
