/*
 * Lays out a finished comparison of two files as one JSON object or as text. Apart from the sample
 * rate check, no figure is worked out here: snapshots, levelled bands and loudness arrive in the
 * result, and shared helpers write them, side A before side B.
 */
#include "CompareReport.hpp"

#include "LoudnessReport.hpp"
#include "ReferenceLevel.hpp"
#include "SnapshotReport.hpp"
#include "Version.hpp"

#include <cstdio>

namespace velmora::tool
{

std::string compareJson(const CompareResult& r)
{
    const SnapshotComparison& c = r.comparison;
    JsonWriter json;
    json.beginObject();
    json.key("a").beginObject();
    json.key("file").value(r.pathA);
    writeSnapshotFields(json, c.a);
    writeLoudnessJson(json, r.loudnessA);
    json.endObject();
    json.key("b").beginObject();
    json.key("file").value(r.pathB);
    writeSnapshotFields(json, c.b);
    writeLoudnessJson(json, r.loudnessB);
    json.endObject();
    // Bands are paired by index and a band's centre depends on the sample rate, so a reader needs
    // this flag to judge the band arrays that follow.
    json.key("sameSampleRate").value(sameSampleRate(c.a, c.b));
    writeComparisonJson(json, c);
    writeLoudnessDifferencesJson(json, r.loudnessA, r.loudnessB);
    json.key("version").value(kVersionText);
    json.endObject();
    return json.str();
}

std::string compareText(const CompareResult& r)
{
    const SnapshotComparison& c = r.comparison;
    // Takes figures and fixed notes only; the paths can be of any length, so they join the string
    // directly.
    char line[256];
    std::string report = "A  " + r.pathA + "\nB  " + r.pathB + "\n";
    std::snprintf(line, sizeof line, "analysed: A %.3f s at %.0f Hz%s, B %.3f s at %.0f Hz%s\n\n",
                  double(c.a.seconds), double(c.a.sampleRate),
                  c.a.reliable ? "" : " (not reliable)", double(c.b.seconds),
                  double(c.b.sampleRate), c.b.reliable ? "" : " (not reliable)");
    report += line;
    report += comparisonTable(c, "A", "B");
    report += "\ndelivery (ITU-R BS.1770, EBU Tech 3341 and 3342):\n";
    report += loudnessComparisonTable(r.loudnessA, r.loudnessB, "A", "B");
    report += "\nspectrum, B levelled to A's RMS (as the editor's reference line):\n";
    // The note is a warning, not a stop: the band table is still printed, with its centres taken
    // at A's rate.
    if (!sameSampleRate(c.a, c.b))
        report += "  note: the files have different sample rates, so their bands lie at "
                  "different frequencies;\n  the editor would not draw one over the other\n";
    report += bandComparisonText(c);
    return report;
}

} // namespace velmora::tool
