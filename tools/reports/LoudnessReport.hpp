// The deliverable figures and the verdicts against delivery requirements, in JSON and in text,
// for every command that measures a file for delivery (analyze, over one file or many, and
// compare).
#pragma once

#include "DeliverableLoudness.hpp"
#include "DeliveryTargets.hpp"
#include "Json.hpp"

#include <string>
#include <vector>

namespace velmora::tool
{

// "loudness": an object with integratedLufs, loudnessRangeLu, shortTermMaxLufs,
// momentaryMaxLufs, truePeakDbtp, samplePeakDbfs, plrDb and seconds, as a key of the object open
// in `json`.
void writeLoudnessJson(JsonWriter& json, const DeliverableLoudness& loudness);

// The figures as three indented lines under a heading.
std::string loudnessText(const DeliverableLoudness& loudness);

// What a normaliser to the target does: "would be turned down 3.2 dB; true peak after: -4.1
// dBTP" (turned up, or left as it is, as the gain says).
std::string normaliserText(const Verdict& verdict);

// One line per verdict: the requirement, "met" or "MISSED", and the figure that decided it.
std::string verdictLines(const std::vector<Verdict>& verdicts, const char* indent);

// "requirements": one object per verdict (requirement, met, limit, measured, and for the
// target's verdicts gainDb and truePeakAfterDbtp, with the text), then "requirementsMet".
void writeVerdictsJson(JsonWriter& json, const std::vector<Verdict>& verdicts);

// The figures of two files side by side with the difference (second minus first), one line
// each, headed by the two labels; and the same as "loudnessDifferences" in JSON.
std::string loudnessComparisonTable(const DeliverableLoudness& a, const DeliverableLoudness& b,
                                    const std::string& labelA, const std::string& labelB);
void writeLoudnessDifferencesJson(JsonWriter& json, const DeliverableLoudness& a,
                                  const DeliverableLoudness& b);

} // namespace velmora::tool
