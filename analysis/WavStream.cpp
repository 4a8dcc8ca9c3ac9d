/*
 * Turns a little-endian RIFF/WAVE file into interleaved stereo floats, throwing a `WavError` with
 * a found reason at the first check that fails. The constructor opens the file, walks its chunks
 * and settles the format and frame count; after that `read` can be called for frame ranges in any
 * order. All file access goes through `bytesAt`, which refills one shared window when the bytes
 * asked for are not in it, so a pointer it returned holds only until a later call refills. `read`
 * picks one decoder for the stored format and runs it over a window's worth of frames at a time.
 */
#include "WavStream.hpp"

#include "Os.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace velmora
{

namespace
{

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint64_t kMinFileBytes = 44;
constexpr double kMaxMagnitude = 8.0; // about +18 dBFS
constexpr uint64_t kWindowBytes = 1u << 20;

uint16_t readU16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t readU32(const unsigned char* p)
{
    // Each byte is widened to unsigned before its shift: a byte of 0x80 or more shifted by 24 as a
    // plain int would reach the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    // Text past 255 characters is cut, never written beyond the buffer.
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// Four bytes of a signature or chunk id as readable text; anything unprintable shows as '.'.
std::string printable(const unsigned char* p)
{
    std::string text(4, '.');
    for (int i = 0; i < 4; ++i)
        if (p[i] >= 0x20 && p[i] < 0x7f)
            text[size_t(i)] = char(p[i]);
    return text;
}

std::string formatName(uint16_t tag, uint16_t bits)
{
    if (tag == kTagPcm)
        return format("%u-bit integer PCM", unsigned(bits));
    if (tag == kTagFloat)
        return format("%u-bit float", unsigned(bits));
    return format("format tag 0x%04X", unsigned(tag));
}

inline float decodePcm16(const unsigned char* p, bool&)
{
    // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
    return float(int16_t(readU16(p))) * (1.0f / 32768.0f);
}

inline float decodePcm24(const unsigned char* p, bool&)
{
    // Sign-extended from bit 23 by placing the three bytes at the top of 32 bits.
    const auto v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    // The right shift brings the sign down with it: bytes FF FF FF give -256, then -1, which
    // decodes to -1/8388608.
    return float(v >> 8) * (1.0f / 8388608.0f);
}

inline float decodePcm32(const unsigned char* p, bool&)
{
    // A float keeps 24 significant bits, so the lowest bits are rounded away; the largest value,
    // 2147483647, becomes exactly 1.0.
    return float(int32_t(readU32(p))) * (1.0f / 2147483648.0f);
}

template <typename Value> inline Value storedFloat(const unsigned char* p)
{
    Value v;
    // Copied rather than read through a cast pointer, since a sample may lie at an address not
    // aligned for its type.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Written so that NaN fails too.
template <typename Value> inline bool acceptable(Value v)
{
    return std::fabs(v) <= kMaxMagnitude;
}

// Clears `ok` instead of leaving the loop, which keeps the loop free of early exits; a window
// found bad is searched again for the frame to name.
template <typename Value> inline float decodeFloat(const unsigned char* p, bool& ok)
{
    const Value v = storedFloat<Value>(p);
    // Tested in the stored type, before narrowing: a double slightly above 8.0 could round to 8.0f
    // and pass.
    ok &= acceptable(v);
    return float(v);
}

// Decodes whole frames, left then right; a mono frame is stored twice. False when a value was
// out of bounds.
template <float (*Decode)(const unsigned char*, bool&)>
bool decodeFrames(const unsigned char* data, size_t frames, uint32_t blockAlign,
                  uint32_t secondOffset, float* out)
{
    bool ok = true;
    for (size_t i = 0; i < frames; ++i)
    {
        // `blockAlign` steps from frame to frame; `secondOffset` is the right sample's distance
        // within the frame, 0 for mono, so both outputs then come from the same bytes.
        const unsigned char* frame = data + i * blockAlign;
        out[2 * i] = Decode(frame, ok);
        out[2 * i + 1] = Decode(frame + secondOffset, ok);
    }
    return ok;
}

using FrameDecoder = bool (*)(const unsigned char*, size_t, uint32_t, uint32_t, float*);

// Relies on `checkFormat` having accepted the pair: whatever is not listed falls through to 64-bit
// float or 32-bit PCM. The sample decoder is a template argument, so the indirect call is made
// once per window and not once per sample.
FrameDecoder decoderFor(uint16_t tag, uint16_t bits)
{
    if (tag == kTagFloat)
        return bits == 32 ? decodeFrames<decodeFloat<float>> : decodeFrames<decodeFloat<double>>;
    if (bits == 16)
        return decodeFrames<decodePcm16>;
    if (bits == 24)
        return decodeFrames<decodePcm24>;
    return decodeFrames<decodePcm32>;
}

// The first value of a float window that fails, with its frame within the window.
template <typename Value>
void findBadValue(const unsigned char* data, size_t frames, uint32_t blockAlign,
                  uint32_t secondOffset, size_t& frame, double& value)
{
    // `frame` is the caller's variable, so the return below leaves it at the failing frame. It
    // counts from the window's start, and the caller adds the window's own position.
    for (frame = 0; frame < frames; ++frame)
        for (const uint32_t offset : {0u, secondOffset})
        {
            const Value v = storedFloat<Value>(data + frame * blockAlign + offset);
            if (!acceptable(v))
            {
                value = double(v);
                return;
            }
        }
}

} // namespace

WavStream::WavStream(const std::string& path, const WavLimits& limits)
{
    // A path with an embedded NUL would be cut short by a C-style open and could name a different
    // file.
    if (path.empty() || path.find('\0') != std::string::npos)
        throw WavError(kWavOpenMessage, "no usable file name");
    std::string reason;
    if (!file.open(path, reason))
        throw WavError(kWavOpenMessage, reason);
    fileSize = file.size();
    if (fileSize < kMinFileBytes)
        throw WavError(kWavSizeMessage,
                       format("%llu bytes, fewer than the 44 of the smallest WAV file",
                              static_cast<unsigned long long>(fileSize)));
    if (fileSize > limits.maxFileBytes)
        throw WavError(kWavSizeMessage,
                       format("%llu bytes, over the %llu MiB allowed here",
                              static_cast<unsigned long long>(fileSize),
                              static_cast<unsigned long long>(limits.maxFileBytes >> 20)));
    // Small files get a window of their own size, at least 44 bytes after the check above. The
    // size stays fixed from here on, as `framesPerWindow` depends on it.
    window.resize(size_t(std::min(kWindowBytes, fileSize)));

    const unsigned char* head = bytesAt(0, 12);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        throw WavError(kWavSignatureMessage,
                       "not a RIFF/WAVE file: it starts with \"" + printable(head) + "\"");

    walkChunks();

    // Has to follow `walkChunks`, which sets `rate` and `frameCount`. At 44100 Hz the least
    // accepted is 4410 frames.
    if (frameCount < rate / 10)
        throw WavError(kWavLengthMessage,
                       format("%llu frames (%.3f s); at least 0.1 s is needed",
                              static_cast<unsigned long long>(frameCount), seconds()));
    // Exactly the limit still passes: 600 s at 44100 Hz is 26460000 frames.
    if (limits.maxSeconds != 0 && frameCount > limits.maxSeconds * rate)
        throw WavError(kWavLengthMessage,
                       format("%.3f s long; at most %llu s is read here", seconds(),
                              static_cast<unsigned long long>(limits.maxSeconds)));
}

WavStream::~WavStream() = default;

size_t WavStream::framesPerWindow() const
{
    return window.size() / blockAlign;
}

const unsigned char* WavStream::bytesAt(uint64_t offset, size_t count)
{
    // `windowLength` starts at 0, so the first request always fills. `count` must not exceed the
    // window's size, or even a full refill could not satisfy it.
    if (offset < windowStart || offset + count > windowStart + windowLength)
        fill(offset);
    // Still short after a refill means the file gave fewer bytes than its size at opening
    // promised.
    if (offset + count > windowStart + windowLength)
        throw WavError(kWavSignatureMessage, "the file shrank while it was read");
    return window.data() + (offset - windowStart);
}

void WavStream::fill(uint64_t offset)
{
    // The test for an offset at or past the end keeps the unsigned subtraction from wrapping to a
    // huge count.
    const size_t wanted =
        offset >= fileSize ? 0 : size_t(std::min<uint64_t>(window.size(), fileSize - offset));
    windowStart = offset;
    windowLength = file.readAt(offset, window.data(), wanted);
}

// Walks the RIFF chunks from offset 12. A later "fmt " or "data" chunk replaces an earlier one;
// chunks are padded to an even size, and a header that does not fit ends the walk.
void WavStream::walkChunks()
{
    bool hasFormat = false;
    uint16_t formatTag = 0, formatChannels = 0, formatAlign = 0, formatBits = 0;
    uint32_t formatRate = 0;
    uint64_t dataSize = 0;
    // `offset` is where a chunk's body starts, its 8-byte header lying just before: 12 bytes of
    // RIFF header plus 8 give 20.
    uint64_t offset = 20;
    for (;;)
    {
        const unsigned char* header = bytesAt(offset - 8, 8);
        const bool isFormat = std::memcmp(header, "fmt ", 4) == 0;
        const bool isData = std::memcmp(header, "data", 4) == 0;
        const uint64_t chunkSize = readU32(header + 4);
        // The subtraction cannot wrap: `offset` starts at 20 in a file of at least 44 bytes and
        // only moves to a `next` that is within the file.
        if (chunkSize > fileSize - offset)
            throw WavError(kWavTruncatedMessage,
                           format("the \"%s\" chunk at byte %llu declares %llu bytes, but only "
                                  "%llu follow",
                                  printable(header).c_str(),
                                  static_cast<unsigned long long>(offset - 8),
                                  static_cast<unsigned long long>(chunkSize),
                                  static_cast<unsigned long long>(fileSize - offset)));
        if (isFormat && chunkSize >= 16)
        {
            // May refill the window and so invalidate `header`; everything needed from it was
            // taken out above. The 26 bytes reach just past the sub-format's first two, read at
            // 24.
            const unsigned char* chunk = bytesAt(offset, chunkSize >= 40 ? 26 : 16);
            hasFormat = true;
            formatTag = readU16(chunk);
            formatChannels = readU16(chunk + 2);
            formatRate = readU32(chunk + 4);
            formatAlign = readU16(chunk + 12);
            formatBits = readU16(chunk + 14);
            // The extensible tag only says that the real one is elsewhere: it opens the sub-format
            // field.
            if (chunkSize >= 40 && formatTag == kTagExtensible)
                formatTag = readU16(chunk + 24);
        }
        else if (isData)
        {
            dataOffset = offset;
            dataSize = chunkSize;
        }
        // Body, pad byte and the next header: a 16-byte chunk at 20 gives 44, a 17-byte one 46.
        // Bodies are skipped without being read.
        const uint64_t next = offset + chunkSize + (chunkSize % 2) + 8;
        if (next > fileSize)
            break;
        offset = next;
    }

    if (!hasFormat)
        throw WavError(kWavFormatMessage, "no \"fmt \" chunk");
    // Must come before the division below: it refuses a zero `formatAlign`.
    checkFormat(formatTag, formatChannels, formatRate, formatAlign, formatBits, dataSize);
    tag = formatTag;
    bits = formatBits;
    channelCount = formatChannels;
    rate = formatRate;
    blockAlign = formatAlign;
    frameCount = dataSize / formatAlign;
}

void WavStream::checkFormat(uint16_t formatTag, uint16_t formatChannels, uint32_t formatRate,
                            uint16_t formatAlign, uint16_t formatBits, uint64_t dataSize) const
{
    // 0 can stand for "none found" because no chunk body starts before byte 20.
    if (dataOffset == 0)
        throw WavError(kWavFormatMessage, "no \"data\" chunk");
    if (dataSize == 0)
        throw WavError(kWavFormatMessage, "an empty \"data\" chunk");
    if (formatChannels != 1 && formatChannels != 2)
        throw WavError(kWavFormatMessage, format("%u channels; only mono and stereo are read",
                                                 unsigned(formatChannels)));
    if (formatRate < 16000 || formatRate > 96000)
        throw WavError(kWavFormatMessage,
                       format("%u Hz, outside 16000..96000 Hz", unsigned(formatRate)));
    const bool floatOk = formatTag == kTagFloat && (formatBits == 32 || formatBits == 64);
    const bool pcmOk =
        formatTag == kTagPcm && (formatBits == 16 || formatBits == 24 || formatBits == 32);
    if (!floatOk && !pcmOk)
        throw WavError(kWavFormatMessage,
                       formatName(formatTag, formatBits) +
                           "; only 16/24/32-bit integer PCM and 32/64-bit float are read");
    // Only tightly packed samples pass, such as 6 bytes for 24-bit stereo. `read` counts on this
    // when it places the right sample at `bits / 8`, and the remainder below needs the non-zero
    // divisor.
    if (formatAlign != formatChannels * formatBits / 8)
        throw WavError(kWavFormatMessage,
                       format("a block align of %u bytes for %u channel(s) of %u bits",
                              unsigned(formatAlign), unsigned(formatChannels),
                              unsigned(formatBits)));
    if (dataSize % formatAlign != 0)
        throw WavError(kWavFormatMessage,
                       format("%llu bytes of audio, not a whole number of %u-byte frames",
                              static_cast<unsigned long long>(dataSize), unsigned(formatAlign)));
}

void WavStream::read(uint64_t first, size_t count, float* out)
{
    const FrameDecoder decode = decoderFor(tag, bits);
    const uint32_t second = channelCount == 2 ? bits / 8u : 0u;
    const size_t step = framesPerWindow();
    while (count > 0)
    {
        const size_t n = std::min(step, count);
        // `n` is at most `framesPerWindow()`, so the request fits the window whole.
        const unsigned char* data = bytesAt(dataOffset + first * blockAlign, n * blockAlign);
        // The decoder has already written this window to `out` when it reports a bad value, so
        // after a throw the buffer holds partial data.
        if (!decode(data, n, blockAlign, second, out))
        {
            size_t frame = 0;
            double value = 0.0;
            // The PCM decoders never clear the flag, so the data is float here and the width alone
            // tells the type.
            if (bits == 32)
                findBadValue<float>(data, n, blockAlign, second, frame, value);
            else
                findBadValue<double>(data, n, blockAlign, second, frame, value);
            throw WavError(kWavValuesMessage,
                           format("frame %llu (%.3f s) holds %g; values must be finite and at "
                                  "most 8.0 (+18 dBFS) in magnitude",
                                  static_cast<unsigned long long>(first + frame),
                                  double(first + frame) / rate, value));
        }
        first += n;
        count -= n;
        out += 2 * n;
    }
}

} // namespace velmora
