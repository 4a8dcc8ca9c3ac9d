#include "ReferenceWav.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora
{

const char* const kWavOpenMessage = "No se pudo abrir el WAV. Localiza el archivo de nuevo.";
const char* const kWavSizeMessage = "WAV vacio o mayor de 512 MB.";
const char* const kWavSignatureMessage = "Importa un archivo WAV PCM o float; no MP3.";
const char* const kWavTruncatedMessage = "WAV incompleto o danado.";
const char* const kWavFormatMessage =
    "WAV no admitido: mono/estereo, 16-96 kHz, PCM 16/24/32 o float.";
const char* const kWavLengthMessage = "Importa una mezcla entre 0.1 y 600 segundos.";
const char* const kWavValuesMessage = "El WAV contiene valores invalidos o nivel extremo.";

namespace
{

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint64_t kMinFileBytes = 44;
constexpr double kMaxMagnitude = 8.0; // about +18 dBFS

class FileHandle
{
public:
    FileHandle() = default;
    ~FileHandle() { reset(-1); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return fd; }
    void reset(int descriptor)
    {
        if (fd >= 0)
            ::close(fd);
        fd = descriptor;
    }

private:
    int fd = -1;
};

uint16_t readU16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t readU32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Bytes of the file at any offset, through one reusable 1 MiB window. Reading through a window
// instead of into one buffer of the whole file gives the same bytes while the heap holds only
// the decoded track and the window, and the chunk walk still costs one read per MiB however
// many small chunks a file holds.
class FileWindow
{
public:
    FileWindow(int descriptor, uint64_t fileSize)
        : fd(descriptor), size(fileSize), buffer(size_t(std::min<uint64_t>(kWindowBytes, size)))
    {
    }

    // `count` bytes at `offset`; the range must lie inside the file. A file that shrank since
    // its size was taken fails like one whose signature is missing.
    const unsigned char* at(uint64_t offset, size_t count)
    {
        if (offset < start || offset + count > start + length)
            fill(offset);
        if (offset + count > start + length)
            throw WavError(kWavSignatureMessage);
        return buffer.data() + (offset - start);
    }

    size_t capacity() const { return buffer.size(); }

private:
    static constexpr uint64_t kWindowBytes = 1u << 20;

    void fill(uint64_t offset)
    {
        const size_t wanted = size_t(std::min<uint64_t>(buffer.size(), size - offset));
        size_t got = 0;
        while (got < wanted)
        {
            const ssize_t n = ::pread(fd, buffer.data() + got, wanted - got, off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        start = offset;
        length = got;
    }

    int fd;
    uint64_t size;
    std::vector<unsigned char> buffer;
    uint64_t start = 0;  // file offset of buffer[0]
    uint64_t length = 0; // valid bytes in buffer
};

// Opens a regular file and checks its size. Only regular files are read: a FIFO or a device
// could block or never end, and a directory has no bytes, so they are refused as unopenable.
// The descriptor is opened non-blocking so that merely opening a FIFO returns at once.
void openReference(const std::string& path, FileHandle& file, uint64_t& size)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        throw WavError(kWavOpenMessage);
    file.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        throw WavError(kWavOpenMessage);
    struct stat info;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw WavError(kWavOpenMessage);
    if (info.st_size < 0 || uint64_t(info.st_size) < kMinFileBytes ||
        uint64_t(info.st_size) > kMaxReferenceWavBytes)
        throw WavError(kWavSizeMessage);
    size = uint64_t(info.st_size);
}

struct WavFormat
{
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;
};

// Walks the RIFF chunks from offset 12. A later "fmt " or "data" chunk replaces an earlier one.
WavFormat walkChunks(FileWindow& file, uint64_t size)
{
    WavFormat format;
    uint64_t dataOffset = 20;
    for (;;)
    {
        const unsigned char* header = file.at(dataOffset - 8, 8);
        const bool isFormat = std::memcmp(header, "fmt ", 4) == 0;
        const bool isData = std::memcmp(header, "data", 4) == 0;
        const uint64_t chunkSize = readU32(header + 4);
        if (chunkSize > size - dataOffset)
            throw WavError(kWavTruncatedMessage);
        if (isFormat && chunkSize >= 16)
        {
            const unsigned char* chunk = file.at(dataOffset, chunkSize >= 40 ? 26 : 16);
            format.tag = readU16(chunk);
            format.channels = readU16(chunk + 2);
            format.sampleRate = readU32(chunk + 4);
            format.blockAlign = readU16(chunk + 12);
            format.bits = readU16(chunk + 14);
            if (chunkSize >= 40 && format.tag == kTagExtensible)
                format.tag = readU16(chunk + 24);
        }
        else if (isData)
        {
            format.dataOffset = dataOffset;
            format.dataSize = chunkSize;
        }
        // Chunks are padded to an even size. A header that does not fit ends the walk.
        const uint64_t next = dataOffset + chunkSize + (chunkSize % 2) + 8;
        if (next > size)
            return format;
        dataOffset = next;
    }
}

bool supportedFormat(const WavFormat& f)
{
    if (f.dataOffset == 0 || f.dataSize == 0)
        return false;
    if (f.channels != 1 && f.channels != 2)
        return false;
    if (f.sampleRate < 16000 || f.sampleRate > 96000)
        return false;
    const bool floatOk = f.tag == kTagFloat && (f.bits == 32 || f.bits == 64);
    const bool pcmOk = f.tag == kTagPcm && (f.bits == 16 || f.bits == 24 || f.bits == 32);
    if (!floatOk && !pcmOk)
        return false;
    if (f.blockAlign != f.channels * f.bits / 8)
        return false;
    return f.dataSize % f.blockAlign == 0;
}

inline float decodePcm16(const unsigned char* p)
{
    return float(int16_t(readU16(p))) * (1.0f / 32768.0f);
}

inline float decodePcm24(const unsigned char* p)
{
    // Sign-extended from bit 23 by placing the three bytes at the top of 32 bits.
    const auto v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    return float(v >> 8) * (1.0f / 8388608.0f);
}

inline float decodePcm32(const unsigned char* p)
{
    return float(int32_t(readU32(p))) * (1.0f / 2147483648.0f);
}

template <typename Value> inline float decodeFloat(const unsigned char* p)
{
    Value v;
    std::memcpy(&v, p, sizeof v);
    // Written so that NaN fails too.
    if (!(std::fabs(v) <= kMaxMagnitude))
        throw WavError(kWavValuesMessage);
    return float(v);
}

// Decodes whole frames, left then right; a mono frame is stored twice.
template <float (*Decode)(const unsigned char*)>
void decodeFrames(const unsigned char* data, size_t frames, uint32_t blockAlign,
                  uint32_t secondOffset, float* out)
{
    for (size_t i = 0; i < frames; ++i)
    {
        const unsigned char* frame = data + i * blockAlign;
        out[2 * i] = Decode(frame);
        out[2 * i + 1] = Decode(frame + secondOffset);
    }
}

// A track of up to 440 MiB is touched page by page while it is filled; on systems where a page
// fault is costly, large pages cut their number by 512. Only a hint: ignored where unsupported.
void preferLargePages(void* data, size_t bytes)
{
    const auto pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(data) + pageSize - 1) & ~(pageSize - 1);
    const uintptr_t last = (uintptr_t(data) + bytes) & ~(pageSize - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

using FrameDecoder = void (*)(const unsigned char*, size_t, uint32_t, uint32_t, float*);

FrameDecoder decoderFor(const WavFormat& f)
{
    if (f.tag == kTagFloat)
        return f.bits == 32 ? decodeFrames<decodeFloat<float>> : decodeFrames<decodeFloat<double>>;
    if (f.bits == 16)
        return decodeFrames<decodePcm16>;
    if (f.bits == 24)
        return decodeFrames<decodePcm24>;
    return decodeFrames<decodePcm32>;
}

} // namespace

ReferenceTrack readReferenceWav(const std::string& path)
{
    FileHandle handle;
    uint64_t size = 0;
    openReference(path, handle, size);
    FileWindow file(handle.get(), size);

    const unsigned char* head = file.at(0, 12);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        throw WavError(kWavSignatureMessage);

    const WavFormat format = walkChunks(file, size);
    if (!supportedFormat(format))
        throw WavError(kWavFormatMessage);

    const uint64_t frames = format.dataSize / format.blockAlign;
    if (frames < format.sampleRate / 10 || frames > 600ull * format.sampleRate)
        throw WavError(kWavLengthMessage);

    ReferenceTrack track;
    track.sampleRate = format.sampleRate;
    track.channels = format.channels;
    // Reserved, then filled window by window: each page of the track is touched once.
    track.samples.reserve(size_t(2 * frames));
    preferLargePages(track.samples.data(), track.samples.capacity() * sizeof(float));

    const FrameDecoder decode = decoderFor(format);
    const uint32_t align = format.blockAlign;
    const uint32_t second = format.channels == 2 ? format.bits / 8u : 0u;
    const size_t framesPerWindow = file.capacity() / align;
    for (uint64_t done = 0; done < frames;)
    {
        const size_t count = size_t(std::min<uint64_t>(framesPerWindow, frames - done));
        const unsigned char* data = file.at(format.dataOffset + done * align, count * align);
        const size_t filled = track.samples.size();
        track.samples.resize(filled + 2 * count);
        decode(data, count, align, second, track.samples.data() + filled);
        done += count;
    }
    return track;
}

} // namespace velmora
