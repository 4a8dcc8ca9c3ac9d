// Printing of an analysis snapshot, shared by the commands that show one: the readable summary
// and the JSON fields (keys are the snapshot's field names, numbers at full float precision).
#pragma once

#include "AnalysisSnapshot.hpp"
#include "Json.hpp"

#include <array>
#include <string>

namespace velmora::tool
{

// Writes every field of the snapshot, in record order, as keys of the object open in `json`,
// so that a caller can add keys of its own beside them.
void writeSnapshotFields(JsonWriter& json, const AnalysisSnapshot& snapshot);

// The band layout at the snapshot's rate, as keys of the object open in `json`: "bandCentreHz"
// (32 frequencies) and "bandHasBins" (32 flags; false marks a band that cannot be measured).
void writeBandLayout(JsonWriter& json, const AnalysisSnapshot& snapshot);

// The snapshot as one JSON object.
std::string snapshotJson(const AnalysisSnapshot& snapshot);

// A readable summary: one line per group of figures, then one line per band; a band that owns
// no transform bin at the snapshot's rate shows "-".
std::string snapshotText(const AnalysisSnapshot& snapshot);

} // namespace velmora::tool
