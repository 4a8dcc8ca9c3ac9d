// Two analysis snapshots side by side: each figure of both and its difference (second minus
// first), and the spectra with the second levelled to the first's RMS, as the editor draws a
// reference over the live spectrum. The compare command and the demo's before/after table
// print it.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "Json.hpp"

#include <array>
#include <string>

namespace velmora::tool
{

struct SnapshotComparison
{
    AnalysisSnapshot a;
    AnalysisSnapshot b;
    // Band i of b levelled to a's RMS, and that minus band i of a, dB; NaN for a band that owns
    // no transform bin at a's rate.
    std::array<float, kBandCount> levelledBandDb{};
    std::array<float, kBandCount> bandDifferenceDb{};
};

SnapshotComparison compareSnapshots(const AnalysisSnapshot& a, const AnalysisSnapshot& b);

// One line per figure (RMS, LUFS-I, sample peak, crest, correlation, balance, low and high
// shares, resonance): the figure in a, in b, and the difference; headed by the two labels.
std::string comparisonTable(const SnapshotComparison& c, const std::string& labelA,
                            const std::string& labelB);

// One line per band: its centre, a's level, b's levelled level and the difference. A band that
// owns no transform bin at a's rate shows "-".
std::string bandComparisonText(const SnapshotComparison& c);

// As keys of the object open in `json`: "differences" (each figure's b minus a, keyed by the
// snapshot's field names; null for a resonance that only one side has), "levelledBandDb" and
// "bandDifferenceDb" (null for a band never measured) and the band layout.
void writeComparisonJson(JsonWriter& json, const SnapshotComparison& c);

} // namespace velmora::tool
