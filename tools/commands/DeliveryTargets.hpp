// Delivery requirements a file is checked against: a loudness target with an optional true-peak
// ceiling after normalising (--target LUFS[/DBTP]), a true-peak ceiling as the file stands
// (--max-true-peak) and a largest loudness range (--max-range). Each requirement given gets one
// verdict per file, with what a loudness normaliser would do to it.
#pragma once

#include "DeliverableLoudness.hpp"
#include "Options.hpp"

#include <vector>

namespace velmora::tool
{

// A file meets a loudness target when a normaliser would move it by at most this much: EBU R 128
// allows +-1 LU where the target cannot be met exactly.
constexpr double kTargetToleranceLu = 1.0;

struct DeliveryTargets
{
    bool hasTarget = false;
    double targetLufs = 0.0;
    bool hasCeiling = false; // the /DBTP of --target
    double ceilingDbtp = 0.0;
    bool hasMaxTruePeak = false;
    double maxTruePeakDbtp = 0.0;
    bool hasMaxRange = false;
    double maxRangeLu = 0.0;

    bool any() const { return hasTarget || hasMaxTruePeak || hasMaxRange; }
};

// --target, --max-true-peak and --max-range as given; a UsageError for a value that is not a
// plain decimal, a target above 0 LUFS or below -70 (the absolute gate), a ceiling above
// +20 dBTP or a range below 0 LU.
DeliveryTargets parseDeliveryTargets(const ParsedArgs& args);

enum class Requirement
{
    Loudness,         // integrated loudness within kTargetToleranceLu of the target
    CeilingAfterGain, // the true peak after the normaliser's gain at or below the ceiling
    TruePeak,         // the true peak as the file stands at or below --max-true-peak
    LoudnessRange     // the loudness range at or below --max-range
};

struct Verdict
{
    Requirement requirement = Requirement::Loudness;
    bool met = false;
    float limit = 0.0f;    // the target (LUFS), or the ceiling (dBTP) or largest range (LU)
    float measured = 0.0f; // the file's figure that the requirement reads
    // What a normaliser to the target would do (the target's two verdicts only): its gain
    // (negative turns the file down) and the true peak after it.
    float gainDb = 0.0f;
    float truePeakAfterDbtp = 0.0f;
};

// One verdict per requirement given, in the order of DeliveryTargets' fields.
std::vector<Verdict> judge(const DeliverableLoudness& loudness, const DeliveryTargets& targets);

bool allMet(const std::vector<Verdict>& verdicts);

} // namespace velmora::tool
