// Writes 32-bit float WAV files for the command-line host and the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace velmora::tool
{

// Streams interleaved float frames into a RIFF/WAVE file (IEEE float, 32 bits). The header is
// completed by `finish`; a writer destroyed without `finish` leaves an invalid file behind,
// which is why callers write to a temporary name first.
class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Throws std::runtime_error when the file cannot be created.
    void open(const std::string& path, uint32_t sampleRate, uint32_t channels);
    // `frames` frames of `channels` interleaved values each.
    void write(const float* interleaved, size_t frames);
    // Fills in the sizes and closes the file; throws when anything failed on the way.
    void finish();

private:
    std::FILE* file = nullptr;
    uint32_t channelCount = 0;
    uint32_t headerRate = 0;
    uint64_t dataBytes = 0;
    bool failed = false;
};

// Writes a whole file at once: `interleaved` holds frames x channels values.
void writeFloatWav(const std::string& path, uint32_t sampleRate, uint32_t channels,
                   const float* interleaved, size_t frames);

} // namespace velmora::tool
