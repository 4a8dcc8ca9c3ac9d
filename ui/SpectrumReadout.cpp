/*
 * Turns the hovered band and the live analysis into up to three lines of text. The frequency range
 * always comes first for a valid band; the level follows only if the band owns a bin and a
 * spectrum has been measured, and the reference comparison only if referenceLineShown allows it.
 * Each missing condition ends the readout early, with a line saying why where the level would
 * stand.
 */
#include "SpectrumReadout.hpp"

#include "BandLayout.hpp"
#include "ReferenceLevel.hpp"

#include <cstdio>

namespace velmora
{

namespace
{

// Frequencies to a tenth of a hertz below 1 kHz, to the hertz above: the bands are a fifth of an
// octave wide, so more digits only add noise.
void formatHz(char* out, size_t bytes, double hz)
{
    // 440 reads "440.0" and 1234.6 reads "1235".
    std::snprintf(out, bytes, hz < 1000.0 ? "%.1f" : "%.0f", hz);
}

} // namespace

bool referenceLineShown(const EditorState& state)
{
    return state.referenceStatus == kReferenceReady && state.liveSnapshot.reliable &&
           sameSampleRate(state.liveSnapshot, state.referenceSnapshot);
}

SpectrumReadout spectrumReadout(const EditorState& state)
{
    SpectrumReadout r;
    // An index outside the bands returns the default record: band -1 and no lines.
    if (state.hoverBand < 0 || state.hoverBand >= int32_t(kBandCount))
        return r;
    const auto band = static_cast<uint32_t>(state.hoverBand);
    const AnalysisSnapshot& live = state.liveSnapshot;
    const double rate = live.sampleRate;
    r.band = state.hoverBand;
    r.hasData = bandsWithBins(rate)[band];

    char low[24], high[24], centre[24];
    formatHz(low, sizeof low, bandLowerEdgeHz(rate, band));
    // A band's upper edge is the next one's lower edge, so the last band asks for the edge at
    // index kBandCount.
    formatHz(high, sizeof high, bandLowerEdgeHz(rate, band + 1));
    formatHz(centre, sizeof centre, bandCentreHz(rate, band));
    std::snprintf(r.lines[r.lineCount++], kReadoutLineBytes, "%s - %s Hz, centro %s Hz", low, high,
                  centre);

    // Tested before the frame count because it depends on the sample rate alone: more frames would
    // not give this band a bin.
    if (!r.hasData)
    {
        std::snprintf(r.lines[r.lineCount++], kReadoutLineBytes,
                      "sin datos: banda mas estrecha que la resolucion a %.0f Hz", rate);
        return r;
    }
    if (live.spectrumFrames == 0)
    {
        std::snprintf(r.lines[r.lineCount++], kReadoutLineBytes, "Nivel: sin analisis todavia");
        return r;
    }
    const float level = live.bandDb[band];
    std::snprintf(r.lines[r.lineCount++], kReadoutLineBytes, "Nivel %.1f dB", double(level));
    if (referenceLineShown(state))
    {
        // The sign is always printed: a level of -20.0 dB against a levelled reference of -23.5 dB
        // shows +3.5 dB, the live signal being louder.
        const float reference = levelledReferenceBandDb(live, state.referenceSnapshot, band);
        std::snprintf(r.lines[r.lineCount++], kReadoutLineBytes,
                      "Referencia a igual RMS %.1f dB, diferencia %+.1f dB", double(reference),
                      double(level - reference));
    }
    return r;
}

} // namespace velmora
