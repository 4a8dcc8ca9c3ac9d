/*
 * Puts two snapshots side by side and reports how the second differs from the first.
 * compareSnapshots does the band arithmetic once and stores it with copies of both inputs; the
 * table, band text and JSON writers then read that one structure and subtract the single figures
 * themselves. Which bands count as measured follows from the first snapshot's sample rate, and the
 * functions that handle bands must agree on that.
 */
#include "Comparison.hpp"

#include "AnalysisAccumulator.hpp"
#include "ReferenceLevel.hpp"
#include "SnapshotReport.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace velmora::tool
{

namespace
{

// Stands for "nothing to report". Zero would read as a real result, no difference, while NaN stays
// NaN through later arithmetic.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

// A frequency of zero marks a snapshot without a resonance, and its resonanceDb then means
// nothing, so callers ask here before using either field.
bool hasResonance(const AnalysisSnapshot& s)
{
    return s.resonanceHz > 0.0f;
}

// `format` must hold exactly one floating-point conversion; its sign flag, precision and unit come
// from the caller.
std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string resonanceText(const AnalysisSnapshot& s)
{
    if (!hasResonance(s))
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f Hz %.1f dB", double(s.resonanceHz),
                  double(s.resonanceDb));
    return text;
}

// The widths are minimums: a longer cell pushes the rest of its row to the right instead of being
// cut, as long as the row fits the buffer.
void appendRow(std::string& out, const char* name, const std::string& a, const std::string& b,
               const std::string& difference)
{
    char line[160];
    std::snprintf(line, sizeof line, "  %-18s %18s %18s %14s\n", name, a.c_str(), b.c_str(),
                  difference.c_str());
    out += line;
}

} // namespace

// Order matters: `a` is the fixed side, whose rate decides which bands are measured and whose RMS
// `b` is levelled to. Swapping the arguments changes more than the signs.
SnapshotComparison compareSnapshots(const AnalysisSnapshot& a, const AnalysisSnapshot& b)
{
    SnapshotComparison c;
    c.a = a;
    c.b = b;
    // A band that owns no transform bin reads the floor on both sides; levelling would move
    // one floor and report a difference that nothing measured.
    const std::array<bool, kBandCount> measured = bandsWithBins(a.sampleRate);
    for (uint32_t band = 0; band < kBandCount; ++band)
    {
        if (!measured[band])
        {
            c.levelledBandDb[band] = kNoValue;
            c.bandDifferenceDb[band] = kNoValue;
            continue;
        }
        // Example: a has RMS -20 and this band at -30, b has RMS -14 and the band at -28.
        // Levelling lowers b by 6 to -34, and the difference is (-28 + 14) - (-30 + 20) = -4.
        c.levelledBandDb[band] = levelledReferenceBandDb(a, b, band);
        // Each band relative to its own file's RMS: the same as the levelled band minus a's,
        // without the rounding of the detour through a's RMS, so that a file compared with
        // itself differs by exactly nothing.
        c.bandDifferenceDb[band] = (b.bandDb[band] - b.rmsDbfs) - (a.bandDb[band] - a.rmsDbfs);
    }
    return c;
}

std::string comparisonTable(const SnapshotComparison& c, const std::string& labelA,
                            const std::string& labelB)
{
    const AnalysisSnapshot& a = c.a;
    const AnalysisSnapshot& b = c.b;
    std::string out;
    appendRow(out, "", labelA, labelB, "change");
    // A row names its field through a pointer to member, so the value in a, the value in b and the
    // change cannot come from different fields.
    struct Figure
    {
        const char* name;
        float AnalysisSnapshot::*field;
        const char* valueFormat;
        const char* differenceFormat;
    };
    static constexpr Figure kFigures[] = {
        {"RMS", &AnalysisSnapshot::rmsDbfs, "%.2f dBFS", "%+.2f dB"},
        {"LUFS-I", &AnalysisSnapshot::integratedLufs, "%.2f LUFS", "%+.2f LU"},
        {"sample peak", &AnalysisSnapshot::samplePeakDbfs, "%+.2f dBFS", "%+.2f dB"},
        {"crest", &AnalysisSnapshot::crestDb, "%.2f dB", "%+.2f dB"},
        {"correlation", &AnalysisSnapshot::correlation, "%.3f", "%+.3f"},
        {"balance", &AnalysisSnapshot::balanceDb, "%+.2f dB", "%+.2f dB"},
        {"low share", &AnalysisSnapshot::lowShare, "%.3f", "%+.3f"},
        {"high share", &AnalysisSnapshot::highShare, "%.3f", "%+.3f"},
    };
    // The change is taken before rounding, so it can disagree with the printed columns in the last
    // digit: -14.004 and -13.996 both print as -14.00, with a change of +0.01.
    for (const Figure& f : kFigures)
        appendRow(out, f.name, formatted(f.valueFormat, double(a.*f.field)),
                  formatted(f.valueFormat, double(b.*f.field)),
                  formatted(f.differenceFormat, double(b.*f.field - a.*f.field)));
    // The resonance needs two fields and may be absent, so it stays out of the table above. Both
    // present gives the change in level, even if the frequency moved; one side alone gives "gone"
    // or "new", and neither leaves the dash.
    std::string resonanceChange = "-";
    if (hasResonance(a) && hasResonance(b))
        resonanceChange = formatted("%+.1f dB", double(b.resonanceDb - a.resonanceDb));
    else if (hasResonance(a))
        resonanceChange = "gone";
    else if (hasResonance(b))
        resonanceChange = "new";
    appendRow(out, "resonance", resonanceText(a), resonanceText(b), resonanceChange);
    return out;
}

std::string bandComparisonText(const SnapshotComparison& c)
{
    std::string out = "  band     centre         A    B levelled    change\n";
    // Worked out again from the same rate as in compareSnapshots, so the bands shown as dashes are
    // the ones stored as NaN there.
    const std::array<bool, kBandCount> measured = bandsWithBins(c.a.sampleRate);
    for (uint32_t band = 0; band < kBandCount; ++band)
    {
        char line[128];
        const double centre = bandCentreHz(c.a.sampleRate, band);
        if (measured[band])
            std::snprintf(line, sizeof line, "  %4u %8.1f Hz %9.2f %12.2f %+9.2f dB\n", band,
                          centre, double(c.a.bandDb[band]), double(c.levelledBandDb[band]),
                          double(c.bandDifferenceDb[band]));
        else
            std::snprintf(line, sizeof line, "  %4u %8.1f Hz %9s %12s %9s\n", band, centre, "-",
                          "-", "-");
        out += line;
    }
    return out;
}

// Adds keys without opening or closing the surrounding object, so the caller must have one open;
// compare uses its top-level object, the demo a "comparison" object.
void writeComparisonJson(JsonWriter& json, const SnapshotComparison& c)
{
    const AnalysisSnapshot& a = c.a;
    const AnalysisSnapshot& b = c.b;
    // With a resonance on one side alone, subtracting would report the whole frequency or level of
    // that side as if it were a change.
    const bool bothResonate = hasResonance(a) && hasResonance(b);
    json.key("differences").beginObject();
    json.key("seconds").value(b.seconds - a.seconds);
    json.key("rmsDbfs").value(b.rmsDbfs - a.rmsDbfs);
    json.key("integratedLufs").value(b.integratedLufs - a.integratedLufs);
    json.key("samplePeakDbfs").value(b.samplePeakDbfs - a.samplePeakDbfs);
    json.key("crestDb").value(b.crestDb - a.crestDb);
    json.key("correlation").value(b.correlation - a.correlation);
    json.key("balanceDb").value(b.balanceDb - a.balanceDb);
    json.key("resonanceHz").value(bothResonate ? b.resonanceHz - a.resonanceHz : kNoValue);
    json.key("resonanceDb").value(bothResonate ? b.resonanceDb - a.resonanceDb : kNoValue);
    json.key("lowShare").value(b.lowShare - a.lowShare);
    json.key("highShare").value(b.highShare - a.highShare);
    json.endObject();
    json.key("levelledBandDb").beginArray();
    for (const float level : c.levelledBandDb)
        json.value(level);
    json.endArray();
    json.key("bandDifferenceDb").beginArray();
    for (const float difference : c.bandDifferenceDb)
        json.value(difference);
    json.endArray();
    // The layout comes from a's rate, the one the measured bands were chosen by.
    writeBandLayout(json, a);
}

} // namespace velmora::tool
