/*
 * Streams float samples into a WAV file whose length is not known until the end. open writes a
 * header with zero sizes, write appends data and counts its bytes, and finish goes back to put the
 * real sizes in. The calls must come in that order. A write error is remembered in one flag and
 * reported by finish, so callers need not check each block.
 */
#include "WavWriter.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace velmora::tool
{

namespace
{

// The parts are 12 + (8 + 18) + (8 + 4) + 8 = 58 bytes, and header must produce just that many.
constexpr uint32_t kHeaderBytes = 58; // RIFF + fmt (18) + fact (4) + data headers

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// 100 stereo frames at 48000 Hz have a blockAlign of 8, a byte rate of 384000, 800 data bytes, a
// fact count of 100 and a RIFF size of 50 + 800 = 850.
std::vector<uint8_t> header(uint32_t sampleRate, uint32_t channels, uint32_t dataBytes)
{
    const uint32_t blockAlign = channels * 4;
    std::vector<uint8_t> h;
    putTag(h, "RIFF");
    put32(h, kHeaderBytes - 8 + dataBytes);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    put32(h, 18);
    put16(h, 3); // IEEE float
    put16(h, static_cast<uint16_t>(channels));
    put32(h, sampleRate);
    put32(h, sampleRate * blockAlign);
    put16(h, static_cast<uint16_t>(blockAlign));
    put16(h, 32);
    put16(h, 0); // no extension
    putTag(h, "fact");
    put32(h, 4);
    put32(h, dataBytes / blockAlign);
    putTag(h, "data");
    put32(h, dataBytes);
    return h;
}

} // namespace

WavWriter::~WavWriter()
{
    // finish clears the pointer, so a file still open here was abandoned; it is closed with its
    // sizes left at zero.
    if (file != nullptr)
        std::fclose(file);
}

void WavWriter::open(const std::string& path, uint32_t sampleRate, uint32_t channels)
{
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create '" + path + "': " + std::strerror(errno));
    channelCount = channels;
    dataBytes = 0;
    failed = false;
    const std::vector<uint8_t> h = header(sampleRate, channels, 0);
    failed = std::fwrite(h.data(), 1, h.size(), file) != h.size();
    headerRate = sampleRate; // `finish` rewrites the header with the real sizes

}

void WavWriter::write(const float* interleaved, size_t frames)
{
    if (file == nullptr || failed)
        return;
    const size_t values = frames * channelCount;
    // WAV stores little-endian floats, which is this machine's own order.
    failed = std::fwrite(interleaved, sizeof(float), values, file) != values;
    dataBytes += values * sizeof(float);
}

void WavWriter::finish()
{
    if (file == nullptr)
        throw std::runtime_error("no file open");
    // The RIFF size is a 32-bit field covering data and header, so data beyond 4294967237 bytes
    // cannot be described.
    if (dataBytes > std::numeric_limits<uint32_t>::max() - kHeaderBytes)
        failed = true;
    if (!failed)
    {
        const std::vector<uint8_t> h =
            header(headerRate, channelCount, static_cast<uint32_t>(dataBytes));
        // The new header has the same length as the first one, so it overwrites that and leaves
        // the samples untouched.
        failed = std::fseek(file, 0, SEEK_SET) != 0 ||
                 std::fwrite(h.data(), 1, h.size(), file) != h.size();
    }
    // fclose stands first so that the file is closed even after an earlier failure; its result
    // also reveals buffered data that could not be written.
    failed = (std::fclose(file) != 0) || failed;
    file = nullptr;
    if (failed)
        throw std::runtime_error("writing the WAV file failed");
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
