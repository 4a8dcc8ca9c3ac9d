/*
 * Prints one analysis snapshot as JSON fields, as a complete JSON object or as aligned text.
 * snapshotJson only opens and closes the object around writeSnapshotFields, so the field list
 * exists once; writeBandLayout is a separate call for callers that also want to know which
 * frequency each band stands for. Both the layout and the text take their bands from the
 * snapshot's own sample rate.
 */
#include "SnapshotReport.hpp"

#include "AnalysisAccumulator.hpp"
#include "TextFormat.hpp"

#include <cstdio>

namespace velmora::tool
{

// Both arrays are indexed like bandDb, so entry b of each describes the same band; the caller must
// have an object open.
void writeBandLayout(JsonWriter& json, const AnalysisSnapshot& s)
{
    json.key("bandCentreHz").beginArray();
    for (uint32_t b = 0; b < kBandCount; ++b)
        json.value(bandCentreHz(s.sampleRate, b));
    json.endArray();
    json.key("bandHasBins").beginArray();
    for (const bool has : bandsWithBins(s.sampleRate))
        json.value(has);
    json.endArray();
}

void writeSnapshotFields(JsonWriter& json, const AnalysisSnapshot& s)
{
    json.key("seconds").value(s.seconds);
    json.key("rmsDbfs").value(s.rmsDbfs);
    json.key("integratedLufs").value(s.integratedLufs);
    json.key("samplePeakDbfs").value(s.samplePeakDbfs);
    json.key("crestDb").value(s.crestDb);
    json.key("correlation").value(s.correlation);
    json.key("balanceDb").value(s.balanceDb);
    json.key("bandDb").beginArray();
    // Bands without bins are written too, with whatever level the snapshot holds; bandHasBins
    // tells them apart.
    for (const float band : s.bandDb)
        json.value(band);
    json.endArray();
    json.key("resonanceHz").value(s.resonanceHz);
    json.key("resonanceDb").value(s.resonanceDb);
    json.key("lowShare").value(s.lowShare);
    json.key("highShare").value(s.highShare);
    json.key("sampleRate").value(s.sampleRate);
    json.key("spectrumFrames").value(s.spectrumFrames);
    json.key("reliable").value(s.reliable);
}

std::string snapshotJson(const AnalysisSnapshot& snapshot)
{
    JsonWriter json;
    json.beginObject();
    writeSnapshotFields(json, snapshot);
    json.endObject();
    return json.str();
}

std::string snapshotText(const AnalysisSnapshot& s)
{
    std::string out;
    appendf(out, "duration     %.3f s at %.0f Hz, %u spectrum frames, %s\n", double(s.seconds),
            double(s.sampleRate), s.spectrumFrames, s.reliable ? "reliable" : "not reliable");
    appendf(out, "level        RMS %.2f dBFS, sample peak %.2f dBFS, crest %.2f dB\n",
            double(s.rmsDbfs), double(s.samplePeakDbfs), double(s.crestDb));
    appendf(out, "loudness     %.2f LUFS integrated\n", double(s.integratedLufs));
    appendf(out, "stereo       correlation %.3f, balance %+.2f dB\n", double(s.correlation),
            double(s.balanceDb));
    // 180 and 4500 are words in the format, so they must be changed by hand along with the limits
    // the shares are computed with.
    appendf(out, "balance      low share %.3f (below 180 Hz), high share %.3f (above 4500 Hz)\n",
            double(s.lowShare), double(s.highShare));
    // A frequency of 0 means no resonance to report, and its level is then left out.
    if (s.resonanceHz > 0.0f)
        appendf(out, "resonance    %.1f Hz, %.2f dB above its neighbours\n", double(s.resonanceHz),
                double(s.resonanceDb));
    else
        appendf(out, "resonance    none\n");
    out += "bands\n";
    const std::array<bool, kBandCount> measured = bandsWithBins(s.sampleRate);
    // The dash is padded to the width of a level, which keeps the columns aligned.
    for (uint32_t b = 0; b < kBandCount; ++b)
        if (measured[b])
            appendf(out, "  %2u  %8.1f Hz  %8.2f dB\n", b, bandCentreHz(s.sampleRate, b),
                    double(s.bandDb[b]));
        else
            appendf(out, "  %2u  %8.1f Hz  %8s\n", b, bandCentreHz(s.sampleRate, b), "-");
    return out;
}

} // namespace velmora::tool
