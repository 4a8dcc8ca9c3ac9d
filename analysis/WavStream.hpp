// A RIFF/WAVE file opened for reading frames on demand, with the reference reader's checks and
// decoding. The reference import reads a whole file through it under the reference's limits;
// the command-line host streams files of any length through it in fixed memory. Not for the
// audio thread: it opens, reads and allocates.
#pragma once

#include "Os.hpp"
#include "ReferenceWav.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmora
{

// What a caller accepts beyond the format itself.
struct WavLimits
{
    uint64_t maxFileBytes; // larger files are refused with kWavSizeMessage
    uint64_t maxSeconds;   // longer files are refused with kWavLengthMessage; 0 for no limit
};

// The reference import's limits: at most 512 MiB and 600 s.
constexpr WavLimits kReferenceWavLimits{kMaxReferenceWavBytes, 600};
// No limit but the format's own: a RIFF chunk holds at most 4 GiB of audio.
constexpr WavLimits kUnlimitedWav{std::numeric_limits<uint64_t>::max(), 0};

class WavStream
{
public:
    // Opens the file and runs every check but the values' (which need the samples): throws
    // WavError with the message of the first check that fails and, as its reason, what was
    // found. Refuses anything but a regular file at once, without blocking.
    WavStream(const std::string& path, const WavLimits& limits);
    ~WavStream();
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;

    uint32_t sampleRate() const { return rate; }
    uint32_t channels() const { return channelCount; }
    uint64_t frames() const { return frameCount; }
    double seconds() const { return double(frameCount) / rate; }

    // Decodes frames [first, first + count) into `out` as 2 x count values, left then right;
    // a mono frame is stored twice. The range must lie within frames(). Throws WavError with
    // kWavValuesMessage, naming the frame, for a NaN, an infinity or a magnitude above 8.0, and
    // with kWavSignatureMessage when the file shrank since it was opened.
    void read(uint64_t first, size_t count, float* out);

    // Frames that one window of the file holds: reading this many at a time costs one read call.
    size_t framesPerWindow() const;

private:
    os::ReadableFile file;
    uint64_t fileSize = 0;
    uint32_t rate = 0;
    uint32_t channelCount = 0;
    uint64_t frameCount = 0;
    uint16_t tag = 0;
    uint16_t bits = 0;
    uint32_t blockAlign = 0;
    uint64_t dataOffset = 0;

    // One reusable window over the file, so the heap holds little besides what the caller keeps.
    std::vector<unsigned char> window;
    uint64_t windowStart = 0;  // file offset of window[0]
    uint64_t windowLength = 0; // valid bytes in the window

    const unsigned char* bytesAt(uint64_t offset, size_t count);
    void fill(uint64_t offset);
    void walkChunks();
    void checkFormat(uint16_t formatTag, uint16_t formatChannels, uint32_t formatRate,
                     uint16_t formatAlign, uint16_t formatBits, uint64_t dataSize) const;
};

} // namespace velmora
