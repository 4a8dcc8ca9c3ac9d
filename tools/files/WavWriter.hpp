// Writes WAV files for the command-line host and the tests: 32-bit float, or 24- or 16-bit PCM
// with dither.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::tool
{

enum class SampleFormat
{
    Float32,
    Pcm24,
    Pcm16,
};

// "f32", "s24" or "s16"; false for anything else.
bool parseSampleFormat(const std::string& name, SampleFormat& format);
// "32-bit float", "24-bit PCM" or "16-bit PCM".
const char* sampleFormatName(SampleFormat format);

// Streams interleaved float frames into a RIFF/WAVE file. The header is completed by `finish`;
// a writer destroyed without `finish` leaves an invalid file behind, which is why callers write
// to a temporary name first.
//
// Integer formats get TPDF dither: the sum of two independent uniform values of +-0.5 LSB each
// is added before rounding to the nearest step, which makes the rounding error independent of
// the signal. The dither comes from a fixed seed, so the same input always gives the same file.
// Values beyond the integer range are clipped to it and counted.
class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Throws std::runtime_error when the file cannot be created.
    void open(const std::string& path, uint32_t sampleRate, uint32_t channels,
              SampleFormat format = SampleFormat::Float32);
    // `frames` frames of `channels` interleaved values each.
    void write(const float* interleaved, size_t frames);
    // Fills in the sizes and closes the file; throws when anything failed on the way.
    void finish();

    // Integer formats: the values clipped to the range so far.
    uint64_t clippedSamples() const { return clipped; }

    // The most frames a WAV file of this layout can hold: its sizes are 32-bit fields.
    static uint64_t maxFrames(uint32_t channels, SampleFormat format);

private:
    double dither();

    std::FILE* file = nullptr;
    SampleFormat sampleFormat = SampleFormat::Float32;
    uint32_t channelCount = 0;
    uint32_t headerRate = 0;
    uint64_t dataBytes = 0;
    uint64_t clipped = 0;
    uint64_t ditherState = 0;
    int error = 0; // errno of the first failed call; -1 for a file grown past the format
    std::vector<unsigned char> scratch;
};

// Writes a whole file at once: `interleaved` holds frames x channels values.
void writeFloatWav(const std::string& path, uint32_t sampleRate, uint32_t channels,
                   const float* interleaved, size_t frames);

} // namespace velmora::tool
