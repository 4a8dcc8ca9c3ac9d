// libFuzzer target for the reference WAV reader: any input either fails with one of the
// reader's messages or gives a track that keeps every promise of the reader.
#include "ReferenceWav.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// Aborting makes libFuzzer report a crash and keep the input that caused it; unlike assert, this
// still works when NDEBUG is defined.
void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// Compares the whole text, so a message added to the reader must be listed here too, or the target
// aborts on it.
bool isReaderMessage(const std::string& text)
{
    for (const char* message :
         {velmora::kWavOpenMessage, velmora::kWavSizeMessage, velmora::kWavSignatureMessage,
          velmora::kWavTruncatedMessage, velmora::kWavFormatMessage, velmora::kWavLengthMessage,
          velmora::kWavValuesMessage})
        if (text == message)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input as a regular file in memory, reached through its /proc path.
    static const int fd = memfd_create("velmora-fuzz-wav", 0);
    check(fd >= 0, "memfd_create works");
    // The descriptor is shared by all runs: without this, a 100-byte input after a 300-byte one
    // would keep 200 old bytes at its end.
    check(ftruncate(fd, 0) == 0, "the file can be emptied");
    // A short write fails the check as well.
    check(pwrite(fd, data, size, 0) == ssize_t(size), "the input can be written");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    // Only WavError counts as a refusal; another exception type escapes and ends the run as a
    // crash.
    try
    {
        const velmora::ReferenceTrack track = velmora::readReferenceWav(path);
        check(track.channels == 1 || track.channels == 2, "mono or stereo");
        check(track.sampleRate >= 16000 && track.sampleRate <= 96000, "16..96 kHz");
        check(track.samples.size() % 2 == 0, "whole stereo frames");
        // Integer division: 44100 Hz needs at least 4410 frames.
        check(track.frames() >= track.sampleRate / 10, "at least 0.1 s");
        // Two bytes of input per frame at least, so 1600 frames need 3200 bytes, even in mono.
        check(track.frames() * 2 <= size, "no more samples than the file has bytes for");
        for (size_t i = 0; i < track.frames(); ++i)
        {
            const float left = track.samples[2 * i], right = track.samples[2 * i + 1];
            check(std::isfinite(left) && std::isfinite(right), "finite samples");
            check(std::fabs(left) <= 8.0f && std::fabs(right) <= 8.0f, "at most 8.0");
            check(track.channels == 2 || left == right, "mono stored twice");
        }
    }
    catch (const velmora::WavError& error)
    {
        check(isReaderMessage(error.what()), "a reader message");
    }
    return 0;
}
