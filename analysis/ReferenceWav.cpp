#include "ReferenceWav.hpp"

#include "Os.hpp"
#include "WavStream.hpp"

#include <algorithm>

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

ReferenceTrack readReferenceWav(const std::string& path)
{
    std::optional<ReferenceTrack> track = readReferenceWav(path, [] { return true; });
    return std::move(*track);
}

std::optional<ReferenceTrack> readReferenceWav(const std::string& path,
                                               const std::function<bool()>& keepReading)
{
    WavStream stream(path, kReferenceWavLimits);
    const uint64_t frames = stream.frames();

    ReferenceTrack track;
    track.sampleRate = stream.sampleRate();
    track.channels = stream.channels();
    // Reserved, then filled window by window: each page of the track is touched once.
    track.samples.reserve(size_t(2 * frames));
    // A track of up to 440 MiB is touched page by page while it is filled; on systems where a
    // page fault is costly, large pages cut their number by 512.
    os::preferLargePages(track.samples.data(), track.samples.capacity() * sizeof(float));

    const size_t framesPerWindow = stream.framesPerWindow();
    for (uint64_t done = 0; done < frames;)
    {
        if (!keepReading())
            return std::nullopt;
        const size_t count = size_t(std::min<uint64_t>(framesPerWindow, frames - done));
        const size_t filled = track.samples.size();
        track.samples.resize(filled + 2 * count);
        stream.read(done, count, track.samples.data() + filled);
        done += count;
    }
    return track;
}

} // namespace velmora
