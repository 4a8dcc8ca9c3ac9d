/*
 * Turns interleaved float samples into a RIFF/WAVE file in one pass. `open` resets the counters
 * and writes a header with a data size of 0, `write` converts and appends samples while adding up
 * their bytes, and `finish` seeks back and overwrites the header with the real sizes. This works
 * because the header's length depends on the format alone. The first failure is kept in `error`,
 * turns later `write` calls into no-ops and is thrown by `finish`.
 */
#include "WavWriter.hpp"

#include "Os.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velmora::tool
{

namespace
{

// Must equal the bytes `header` pushes, 12 + 26 + 12 + 8: the RIFF size and the frame limit are
// derived from it.
constexpr uint32_t kFloatHeaderBytes = 58; // RIFF + fmt (18) + fact (4) + data headers
constexpr uint32_t kPcmHeaderBytes = 44;   // RIFF + fmt (16) + data headers
// Any fixed non-zero seed does; this one only needs to stay the same from release to release.
constexpr uint64_t kDitherSeed = 0x9E3779B97F4A7C15ull;

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Shifting makes the order little-endian on any machine: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Byte by byte: GCC 12 at -O3 takes a four-byte insert into the empty header for an overflow.
void putTag(std::vector<uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

uint32_t bytesPerSample(SampleFormat format)
{
    return format == SampleFormat::Float32 ? 4 : format == SampleFormat::Pcm24 ? 3 : 2;
}

uint32_t headerBytes(SampleFormat format)
{
    return format == SampleFormat::Float32 ? kFloatHeaderBytes : kPcmHeaderBytes;
}

// `channels` must not be zero, since the float branch divides by the frame size. The caller makes
// sure that header and data together fit 32 bits.
std::vector<uint8_t> header(SampleFormat format, uint32_t sampleRate, uint32_t channels,
                            uint32_t dataBytes)
{
    const uint32_t sampleBytes = bytesPerSample(format);
    const uint32_t blockAlign = channels * sampleBytes;
    const bool isFloat = format == SampleFormat::Float32;
    std::vector<uint8_t> h;
    putTag(h, "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes: 1000 data bytes of PCM give 44
    // - 8 + 1000 = 1036.
    put32(h, headerBytes(format) - 8 + dataBytes);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    put32(h, isFloat ? 18 : 16);
    put16(h, isFloat ? 3 : 1); // IEEE float or integer PCM
    put16(h, static_cast<uint16_t>(channels));
    put32(h, sampleRate);
    // Bytes per second: 48000 Hz stereo at 24 bits has 6-byte frames and gives 288000.
    put32(h, sampleRate * blockAlign);
    put16(h, static_cast<uint16_t>(blockAlign));
    put16(h, static_cast<uint16_t>(8 * sampleBytes));
    if (isFloat)
    {
        put16(h, 0); // no extension
        putTag(h, "fact");
        put32(h, 4);
        // Counts frames, not single values: 8000 bytes of stereo float are 1000.
        put32(h, dataBytes / blockAlign);
    }
    putTag(h, "data");
    put32(h, dataBytes);
    return h;
}

// errno after a failed call, never 0: a failure must not read as success.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

} // namespace

// Names must match exactly, in lower case; an unknown one leaves `format` untouched.
bool parseSampleFormat(const std::string& name, SampleFormat& format)
{
    if (name == "f32")
        format = SampleFormat::Float32;
    else if (name == "s24")
        format = SampleFormat::Pcm24;
    else if (name == "s16")
        format = SampleFormat::Pcm16;
    else
        return false;
    return true;
}

const char* sampleFormatName(SampleFormat format)
{
    switch (format)
    {
    case SampleFormat::Float32:
        return "32-bit float";
    case SampleFormat::Pcm24:
        return "24-bit PCM";
    case SampleFormat::Pcm16:
        return "16-bit PCM";
    }
    return "";
}

// The same bound as in `finish`, in frames. Stereo 16-bit gives (4294967295 - 44) / 4 =
// 1073741812. `channels` must not be zero.
uint64_t WavWriter::maxFrames(uint32_t channels, SampleFormat format)
{
    const uint64_t room = std::numeric_limits<uint32_t>::max() - headerBytes(format);
    return room / (uint64_t(channels) * bytesPerSample(format));
}

WavWriter::~WavWriter()
{
    if (file != nullptr)
        std::fclose(file);
}

void WavWriter::open(const std::string& path, uint32_t sampleRate, uint32_t channels,
                     SampleFormat format)
{
    file = os::openFile(path, "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create '" + path + "': " + std::strerror(errno));
    sampleFormat = format;
    channelCount = channels;
    headerRate = sampleRate; // `finish` rewrites the header with the real sizes
    dataBytes = 0;
    clipped = 0;
    ditherState = kDitherSeed;
    error = 0;
    const std::vector<uint8_t> h = header(format, sampleRate, channels, 0);
    // A failed header write does not throw here; `finish` reports it.
    if (std::fwrite(h.data(), 1, h.size(), file) != h.size())
        error = lastError();
}

// One uniform value in (-0.5, 0.5) from xorshift64*: fast, and the same on every platform.
double WavWriter::dither()
{
    // Shifts and xors would keep a zero state at zero forever, so the seed has to be non-zero.
    ditherState ^= ditherState >> 12;
    ditherState ^= ditherState << 25;
    ditherState ^= ditherState >> 27;
    // Keeps the top 24 bits, 0 to 16777215. The added 0.5 centres each value in its step, so
    // neither end of the interval is reached.
    const uint64_t bits = (ditherState * 2685821657736338717ull) >> 40;
    return (double(bits) + 0.5) * (1.0 / 16777216.0) - 0.5;
}

void WavWriter::write(const float* interleaved, size_t frames)
{
    if (file == nullptr || error != 0)
        return;
    const size_t values = frames * channelCount;
    if (sampleFormat == SampleFormat::Float32)
    {
        // WAV stores little-endian floats, which is this machine's own order.
        if (std::fwrite(interleaved, sizeof(float), values, file) != values)
            error = lastError();
        dataBytes += values * sizeof(float);
        return;
    }

    const bool is24 = sampleFormat == SampleFormat::Pcm24;
    const double scale = is24 ? 8388608.0 : 32768.0;
    const uint32_t sampleBytes = is24 ? 3 : 2;
    scratch.resize(values * sampleBytes);
    unsigned char* out = scratch.data();
    for (size_t i = 0; i < values; ++i)
    {
        // Two draws per value, in sample order, so the result does not depend on how the caller
        // splits the audio into `write` calls.
        const double shaped = double(interleaved[i]) * scale + dither() + dither();
        double step = std::floor(shaped + 0.5);
        if (!(step < scale)) // NaN lands here too, and becomes the top of the range
        {
            // The top step is one below the scale: at 16 bits, 1.0 scales to 32768 and becomes
            // 32767.
            step = scale - 1.0;
            ++clipped;
        }
        else if (step < -scale)
        {
            step = -scale;
            ++clipped;
        }
        // Goes through the signed type because converting a negative double straight to unsigned
        // is undefined. -1 becomes 0xFFFFFFFF, whose low bytes are the two's complement sample.
        const auto v = static_cast<uint32_t>(static_cast<int32_t>(step));
        for (uint32_t b = 0; b < sampleBytes; ++b)
            *out++ = static_cast<unsigned char>(v >> (8 * b));
    }
    if (std::fwrite(scratch.data(), 1, scratch.size(), file) != scratch.size())
        error = lastError();
    dataBytes += scratch.size();
}

void WavWriter::finish()
{
    if (file == nullptr)
        throw std::runtime_error("no file open");
    // Checked on the 64-bit count before it is narrowed for the header; an earlier error takes
    // precedence.
    if (dataBytes > std::numeric_limits<uint32_t>::max() - headerBytes(sampleFormat) && error == 0)
        error = -1;
    if (error == 0)
    {
        const std::vector<uint8_t> h =
            header(sampleFormat, headerRate, channelCount, static_cast<uint32_t>(dataBytes));
        if (std::fseek(file, 0, SEEK_SET) != 0 ||
            std::fwrite(h.data(), 1, h.size(), file) != h.size())
            error = lastError();
    }
    // Closing flushes buffered data, so a full disk may show only here. It runs after a failure
    // too, to release the file.
    if (std::fclose(file) != 0 && error == 0)
        error = lastError();
    // Cleared before the throws below, or the destructor would close the file a second time.
    file = nullptr;
    if (error == -1)
        throw std::runtime_error(
            "writing the WAV file failed: more than the 4 GiB a WAV file holds");
    if (error != 0)
        throw std::runtime_error(std::string("writing the WAV file failed: ") +
                                 std::strerror(error));
}

void writeFloatWav(const std::string& path, uint32_t sampleRate, uint32_t channels,
                   const float* interleaved, size_t frames)
{
    WavWriter writer;
    writer.open(path, sampleRate, channels);
    writer.write(interleaved, frames);
    writer.finish();
}

} // namespace velmora::tool
