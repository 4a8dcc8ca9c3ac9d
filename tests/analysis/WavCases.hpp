// Crafted WAV files, one per acceptance or refusal rule of the reference reader. Shared by the
// reader's test table and by the fuzz target's seed corpus.
#pragma once

#include "ReferenceWav.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::test
{

// Builds WAV files as byte strings and puts them on disk for the reader to open. The small
// encoders write little-endian values whatever the host's byte order, chunk and riff add the size
// fields, and the fmt helpers describe the sample format. wavCases combines these into a table
// that pairs the bytes with the expected track or refusal message. createCase then turns one row
// into a file or another kind of path, and an empty result means that creation failed.
inline std::string u16(uint16_t v)
{
    return {char(v & 0xff), char(v >> 8)};
}
// Low half first: 48000 is 0xBB80 and becomes the bytes 80 BB 00 00.
inline std::string u32(uint32_t v)
{
    return u16(uint16_t(v & 0xffff)) + u16(uint16_t(v >> 16));
}

// A chunk with its size field and, after an odd size, the pad byte.
inline std::string chunk(const char* id, const std::string& payload)
{
    // The id must supply at least four characters, hence the trailing space in "fmt ". The size
    // field leaves out the header and the pad: "abc" is stored with size 3 but takes 12 bytes in
    // all.
    std::string c = std::string(id, 4) + u32(uint32_t(payload.size())) + payload;
    if (payload.size() % 2 != 0)
        c += '\0';
    return c;
}

inline std::string riff(const std::string& chunks)
{
    // The RIFF size counts everything after itself, so it is the total length less 8. Cases that
    // append bytes to the result leave them outside this count.
    return "RIFF" + u32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

inline std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                       int blockAlign = -1)
{
    // A negative blockAlign means the matching value, such as 2 * 16 / 8 = 4. Zero or more is
    // written as given, which lets a case contradict the other fields; the byte rate follows the
    // written value.
    const uint16_t align = blockAlign >= 0 ? uint16_t(blockAlign) : uint16_t(channels * bits / 8);
    return chunk("fmt ",
                 u16(tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits));
}

// WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes carry the real format tag.
inline std::string fmtExtensible(uint16_t subTag, uint16_t channels, uint32_t rate, uint16_t bits,
                                 uint16_t validBits)
{
    const uint16_t align = uint16_t(channels * bits / 8);
    // The explicit length is needed because the text holds zero bytes, and a plain C string would
    // end at the first one.
    const std::string guidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    // 22 is the size of the extension that follows it: 2 bytes of valid bits, 4 of speaker mask
    // and 16 of sub-format. Mask 4 is front centre for mono, 3 is front left and right.
    return chunk("fmt ", u16(0xFFFE) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) +
                             u16(bits) + u16(22) + u16(validBits) + u32(channels == 1 ? 4 : 3) +
                             u16(subTag) + guidTail);
}

// `frames` frames of 16-bit PCM: a ramp on the left, its negative on the right.
inline std::string pcm16Frames(uint32_t frames, uint16_t channels)
{
    std::string data;
    data.reserve(size_t(frames) * channels * 2);
    for (uint32_t i = 0; i < frames; ++i)
    {
        // Values start at -10000 and rise by 37 a frame: -10000, -9963 and so on, wrapping at
        // frame 541 to -9983. They stay within -10000 to 9999, so the negated right channel fits
        // 16 bits too.
        const auto v = int16_t(int32_t(i * 37 % 20000) - 10000);
        data += u16(uint16_t(v));
        if (channels == 2)
            data += u16(uint16_t(int16_t(-v)));
    }
    return data;
}

inline std::string f32(float v)
{
    // Copies the bit pattern, so NaN and infinity reach the file unchanged.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

inline std::string f64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return u32(uint32_t(bits)) + u32(uint32_t(bits >> 32));
}

inline std::string i24(int32_t v)
{
    // Writes the low 24 bits only. The sign survives because it sits in bit 23 of any value in
    // range: 0xFF800000 gives 00 00 80, the most negative sample.
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff)};
}

inline std::string repeat(const std::string& frame, uint32_t times)
{
    std::string out;
    for (uint32_t i = 0; i < times; ++i)
        out += frame;
    return out;
}

// Tells createCase what to put at the path. Only File uses the byte fields of a case.
enum class WavKind
{
    File,
    Fifo,
    Directory,
    Missing,
    Device
};

// Rows fill the fields by position, so reordering them changes the meaning of the table. Refused
// cases can stop after the message, since the remaining fields have defaults.
struct WavCase
{
    std::string name;
    std::string head;    // bytes at the start of the file
    const char* message; // the expected refusal; nullptr when the file is accepted
    uint32_t rate = 0;   // accepted files: what the track holds
    uint32_t channels = 0;
    uint64_t frames = 0;
    // Holds two values per frame even for mono files, whose single channel is expected on both
    // sides while channels stays 1.
    std::vector<float> first = {}; // accepted files: the first interleaved samples
    uint64_t sparseSize = 0;       // non-zero: the file has this size, a hole after head
    std::string tail = {};         // bytes at the very end of a sparse file
    WavKind kind = WavKind::File;
};

inline std::vector<WavCase> wavCases()
{
    constexpr uint16_t kPcm = 1, kFloat = 3;
    const std::string stereo48 = fmt(kPcm, 2, 48000, 16);
    const std::string data4800 = chunk("data", pcm16Frames(4800, 2));
    // The first two frames of pcm16Frames, left then right, scaled by 32768 as 16-bit samples are.
    const std::vector<float> rampStart = {-10000 / 32768.0f, 10000 / 32768.0f, -9963 / 32768.0f,
                                          9963 / 32768.0f};
    // Exactly 44 bytes: 12 of RIFF header, 24 of fmt chunk and 8 of data header. Cut to 43 it
    // fails on size; whole, it gets past that check and fails for having no audio.
    const std::string minimal = riff(stereo48 + chunk("data", ""));

    // The shortest accepted track is a tenth of a second, so 4800 frames pass at 48 kHz and 4799
    // do not; the other rates scale to 1600, 4410 and 9600. The 192 kHz row carries 19200 frames
    // so that length cannot be the reason for its refusal. The -8.0001 sample comes after 4000
    // good ones, so a check of only the opening samples would miss it.
    std::vector<WavCase> cases = {
        {"43 bytes", minimal.substr(0, 43), kWavSizeMessage},
        {"44 bytes with an empty data chunk", minimal, kWavFormatMessage},
        {"an MP3", "ID3\x04" + std::string(96, '\x01'), kWavSignatureMessage},
        {"RIFF but not WAVE", "RIFF" + u32(52) + "AVI " + std::string(48, '\0'),
         kWavSignatureMessage},
        {"data size 0xFFFFFFFF", riff(stereo48) + "data" + u32(0xFFFFFFFF) + pcm16Frames(4800, 2),
         kWavTruncatedMessage},
        {"chunks before fmt and between fmt and data, odd pad",
         riff(chunk("LIST", "INFOISFT") + stereo48 + chunk("odd ", "abc") + data4800), nullptr,
         48000, 2, 4800, rampStart},
        {"trailing partial chunk header", riff(stereo48 + data4800) + "LIST" + u16(8), nullptr,
         48000, 2, 4800, rampStart},
        {"a later data chunk replaces an earlier one",
         riff(stereo48 + chunk("data", pcm16Frames(10, 2)) + data4800), nullptr, 48000, 2, 4800,
         rampStart},
        {"no data chunk", riff(stereo48 + chunk("LIST", std::string(20000, 'x'))),
         kWavFormatMessage},
        {"extensible PCM 16", riff(fmtExtensible(kPcm, 2, 48000, 16, 16) + data4800), nullptr,
         48000, 2, 4800, rampStart},
        {"extensible float 32",
         riff(fmtExtensible(kFloat, 2, 44100, 32, 32) +
              chunk("data", repeat(f32(0.5f) + f32(-0.25f), 4410))),
         nullptr,
         44100,
         2,
         4410,
         {0.5f, -0.25f, 0.5f, -0.25f}},
        {"extensible, 24 valid bits in 32",
         riff(fmtExtensible(kPcm, 2, 48000, 32, 24) +
              chunk("data", repeat(u32(0x7FFFFF00) + u32(0x80000000), 4800))),
         nullptr,
         48000,
         2,
         4800,
         {1.0f - 1.0f / 8388608.0f, -1.0f}},
        {"extensible ADPCM", riff(fmtExtensible(2, 2, 48000, 16, 16) + data4800),
         kWavFormatMessage},
        {"8-bit PCM", riff(fmt(kPcm, 1, 48000, 8) + chunk("data", std::string(4800, '\x80'))),
         kWavFormatMessage},
        {"20-bit PCM", riff(fmt(kPcm, 2, 48000, 20) + chunk("data", std::string(24000, '\0'))),
         kWavFormatMessage},
        {"3 channels", riff(fmt(kPcm, 3, 48000, 16) + chunk("data", std::string(28800, '\0'))),
         kWavFormatMessage},
        {"8 kHz", riff(fmt(kPcm, 2, 8000, 16) + chunk("data", pcm16Frames(4800, 2))),
         kWavFormatMessage},
        {"192 kHz", riff(fmt(kPcm, 2, 192000, 16) + chunk("data", pcm16Frames(19200, 2))),
         kWavFormatMessage},
        {"16 kHz mono",
         riff(fmt(kPcm, 1, 16000, 16) + chunk("data", pcm16Frames(1600, 1))),
         nullptr,
         16000,
         1,
         1600,
         {-10000 / 32768.0f, -10000 / 32768.0f}},
        {"block align not channels x bits / 8", riff(fmt(kPcm, 2, 48000, 16, 6) + data4800),
         kWavFormatMessage},
        {"partial last frame", riff(stereo48 + chunk("data", pcm16Frames(4800, 2) + "xy")),
         kWavFormatMessage},
        {"float 16 bits", riff(fmt(kFloat, 2, 48000, 16) + data4800), kWavFormatMessage},
        {"4800 frames at 48 kHz", riff(stereo48 + data4800), nullptr, 48000, 2, 4800, rampStart},
        {"4799 frames at 48 kHz", riff(stereo48 + chunk("data", pcm16Frames(4799, 2))),
         kWavLengthMessage},
        {"float 8.0",
         riff(fmt(kFloat, 1, 48000, 32) + chunk("data", repeat(f32(8.0f), 4800))),
         nullptr,
         48000,
         1,
         4800,
         {8.0f, 8.0f}},
        {"float 8.0001",
         riff(fmt(kFloat, 1, 48000, 32) +
              chunk("data", repeat(f32(0.1f), 4000) + f32(-8.0001f) + repeat(f32(0.1f), 799))),
         kWavValuesMessage},
        {"float 64, 96 kHz",
         riff(fmt(kFloat, 2, 96000, 64) + chunk("data", repeat(f64(0.125) + f64(-2.5), 9600))),
         nullptr,
         96000,
         2,
         9600,
         {0.125f, -2.5f}},
        {"float 64 NaN",
         riff(fmt(kFloat, 2, 96000, 64) +
              chunk("data", repeat(f64(0.125) + f64(std::nan("")), 9600))),
         kWavValuesMessage},
        {"float 32 infinity on the right",
         riff(fmt(kFloat, 2, 48000, 32) + chunk("data", repeat(f32(0.0f) + f32(HUGE_VALF), 4800))),
         kWavValuesMessage},
        {"24-bit extremes",
         riff(fmt(kPcm, 2, 48000, 24) +
              chunk("data", repeat(i24(int32_t(0xFF800000)) + i24(0x7FFFFF), 4800))),
         nullptr,
         48000,
         2,
         4800,
         {-1.0f, 1.0f - 1.0f / 8388608.0f}},
        {"32-bit PCM",
         riff(fmt(kPcm, 1, 48000, 32) + chunk("data", repeat(u32(0x40000000), 4800))),
         nullptr,
         48000,
         1,
         4800,
         {0.5f, 0.5f}},
        {"mono is duplicated",
         riff(fmt(kPcm, 1, 48000, 16) + chunk("data", pcm16Frames(4800, 1))),
         nullptr,
         48000,
         1,
         4800,
         {-10000 / 32768.0f, -10000 / 32768.0f}},
        {"a FIFO", "", kWavOpenMessage},
        {"a directory", "", kWavOpenMessage},
        {"a missing file", "", kWavOpenMessage},
        {"a device", "", kWavOpenMessage},
    };
    // The kinds are assigned by distance from the end. The four rows must therefore stay last in
    // the table and in this order, and this must run before the push_back calls below lengthen the
    // list.
    cases[cases.size() - 4].kind = WavKind::Fifo;
    cases[cases.size() - 3].kind = WavKind::Directory;
    cases[cases.size() - 2].kind = WavKind::Missing;
    cases[cases.size() - 1].kind = WavKind::Device;

    // Large files as sparse files: a header, a hole, and sometimes a chunk at the very end.
    const uint32_t frames600s = 600 * 48000;
    const std::string mono48 = fmt(kPcm, 1, 48000, 16);
    // The data header is appended by hand because chunk would need the whole payload in memory.
    // Its size claims 57,600,000 bytes that exist only as a hole, which reads back as zeros, hence
    // the silent first samples.
    WavCase longest{"600 s at 48 kHz",
                    riff(mono48) + "data" + u32(frames600s * 2),
                    nullptr,
                    48000,
                    1,
                    frames600s,
                    {0.0f, 0.0f}};
    // 44 header bytes plus two bytes per mono frame, so the file ends exactly where the data chunk
    // says it does.
    longest.sparseSize = 44 + uint64_t(frames600s) * 2;
    // Data size and file size both grow by one frame and still agree, which leaves the length
    // limit as the only ground for refusal.
    WavCase tooLong{"600 s and one frame", riff(mono48) + "data" + u32((frames600s + 1) * 2),
                    kWavLengthMessage};
    tooLong.sparseSize = 44 + uint64_t(frames600s + 1) * 2;

    // 512 MiB is far more than 600 s of any accepted format holds, so the hole is a skipped
    // chunk and the audio follows it.
    auto bigFile = [&](const char* name, uint64_t size, const char* message)
    {
        WavCase c{name, "", message, 48000, 2, 4800, rampStart};
        c.sparseSize = size;
        c.tail = data4800;
        // The 44 bytes are the RIFF header, the fmt chunk and the header of the skipped chunk; the
        // tail already includes its own data header. For 512 MiB that leaves 536870912 - 44 -
        // 19208 = 536851660 bytes to skip, and the data chunk starts right after them.
        const uint64_t junk = size - 44 - c.tail.size();
        c.head =
            "RIFF" + u32(uint32_t(size - 8)) + "WAVE" + stereo48 + "JUNK" + u32(uint32_t(junk));
        return c;
    };
    cases.push_back(longest);
    cases.push_back(tooLong);
    cases.push_back(bigFile("exactly 512 MiB", kMaxReferenceWavBytes, nullptr));
    cases.push_back(bigFile("512 MiB and one byte", kMaxReferenceWavBytes + 1, kWavSizeMessage));
    return cases;
}

// Creates the case at `path`; returns the path to hand to the reader.
inline std::string createCase(const WavCase& c, const std::string& path)
{
    // mkfifo and mkdir fail when something already exists at the path, and Missing neither checks
    // nor removes anything, so those cases need an unused path. A plain file is overwritten
    // instead.
    switch (c.kind)
    {
    case WavKind::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0 ? path : "";
    case WavKind::Directory:
        return ::mkdir(path.c_str(), 0700) == 0 ? path : "";
    case WavKind::Missing:
        return path;
    case WavKind::Device:
        // The path argument is ignored here. Clean-up must delete the path it passed in, not the
        // one returned, or it would target the system's device.
        return "/dev/null";
    case WavKind::File:
        break;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return "";
    // A short write counts as failure and is not retried.
    bool ok = ::write(fd, c.head.data(), c.head.size()) == ssize_t(c.head.size());
    if (c.sparseSize != 0)
    {
        // Growing the file this way adds a gap that reads as zeros and, where the file system
        // supports holes, takes almost no disk space.
        ok = ok && ::ftruncate(fd, off_t(c.sparseSize)) == 0;
        // The tail is placed so that its last byte is the last byte of the file, leaving the size
        // set above unchanged.
        if (!c.tail.empty())
            ok = ok && ::pwrite(fd, c.tail.data(), c.tail.size(),
                                off_t(c.sparseSize - c.tail.size())) == ssize_t(c.tail.size());
    }
    ::close(fd);
    // After a failure the partly written file stays at the path, although the caller gets an empty
    // string.
    return ok ? path : "";
}

} // namespace velmora::test
