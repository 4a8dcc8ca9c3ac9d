/*
 * Turns the delivery options into numeric limits and compares a file's measured loudness with
 * them. parseDeliveryTargets does the range checks and sets a flag for each requirement given;
 * judge looks only at limits whose flag is set, so the defaults of the others have no effect. The
 * verdicts judge returns are then reduced to a single yes or no by allMet. Nothing is kept between
 * calls, so one parsed set of targets can serve many files.
 */
#include "DeliveryTargets.hpp"

namespace velmora::tool
{

namespace
{

// The limits of sensible values: no delivery target lies above 0 LUFS, and nothing below the
// absolute gate can be measured at all.
constexpr double kHighestTargetLufs = 0.0;
constexpr double kLowestTargetLufs = -70.0;
constexpr double kHighestCeilingDbtp = 20.0;
constexpr double kLowestCeilingDbtp = -70.0;

// `what` is the middle of the error sentence and has to read well between "needs" and "written in
// decimal".
double decimalOrRefuse(const std::string& option, const std::string& text, const char* what)
{
    double value = 0.0;
    if (!parseDecimal(text, value))
        throw UsageError("--" + option + " needs " + what + " written in decimal, got '" + text +
                         "'");
    return value;
}

// Both ends are accepted. The option name is passed in because the ceiling of --target and
// --max-true-peak share this check.
void checkCeiling(const std::string& option, double dbtp)
{
    if (dbtp < kLowestCeilingDbtp || dbtp > kHighestCeilingDbtp)
        throw UsageError("--" + option + " needs a true-peak ceiling from -70 to +20 dBTP");
}

// A figure that must stay at or below a limit.
Verdict atMost(Requirement requirement, double limit, float measured)
{
    Verdict v;
    v.requirement = requirement;
    // Narrowed to float before comparing, so that a figure equal to the limit passes: 0.1f is
    // slightly above the double 0.1 and would miss it. A measured NaN compares false and is not
    // met.
    v.limit = float(limit);
    v.measured = measured;
    v.met = v.measured <= v.limit;
    return v;
}

} // namespace

DeliveryTargets parseDeliveryTargets(const ParsedArgs& args)
{
    DeliveryTargets t;
    if (args.has("target"))
    {
        const std::string text = args.get("target");
        const size_t slash = text.find('/');
        t.hasTarget = true;
        // Without a slash, `slash` is npos and substr takes the whole text. "-14/-1" is split into
        // -14 here and -1 below.
        t.targetLufs = decimalOrRefuse("target", text.substr(0, slash), "LUFS[/DBTP], each number");
        if (t.targetLufs < kLowestTargetLufs || t.targetLufs > kHighestTargetLufs)
            throw UsageError("--target needs a loudness from -70 to 0 LUFS, got '" + text + "'");
        if (slash != std::string::npos)
        {
            t.hasCeiling = true;
            t.ceilingDbtp =
                decimalOrRefuse("target", text.substr(slash + 1), "LUFS[/DBTP], each number");
            checkCeiling("target", t.ceilingDbtp);
        }
    }
    if (args.has("max-true-peak"))
    {
        t.hasMaxTruePeak = true;
        t.maxTruePeakDbtp =
            decimalOrRefuse("max-true-peak", args.get("max-true-peak"), "a ceiling in dBTP");
        checkCeiling("max-true-peak", t.maxTruePeakDbtp);
    }
    if (args.has("max-range"))
    {
        t.hasMaxRange = true;
        t.maxRangeLu = decimalOrRefuse("max-range", args.get("max-range"), "a range in LU");
        if (t.maxRangeLu < 0.0)
            throw UsageError("--max-range needs a range of 0 LU or more");
    }
    return t;
}

std::vector<Verdict> judge(const DeliverableLoudness& loudness, const DeliveryTargets& targets)
{
    std::vector<Verdict> verdicts;
    if (targets.hasTarget)
    {
        Verdict v;
        v.requirement = Requirement::Loudness;
        v.limit = float(targets.targetLufs);
        v.measured = loudness.integratedLufs;
        // Positive when the file is quieter than the target: at -20.5 LUFS with a target of -14
        // the gain is +6.5 dB, and a true peak of -3 dBTP would rise to +3.5.
        v.gainDb = v.limit - v.measured;
        v.truePeakAfterDbtp = loudness.truePeakDbtp + v.gainDb;
        // Nothing passed the gates: no normaliser can bring silence to a target.
        v.met = loudness.integratedLufs > kLevelFloorDb &&
                double(v.gainDb) >= -kTargetToleranceLu && double(v.gainDb) <= kTargetToleranceLu;
        verdicts.push_back(v);
        if (targets.hasCeiling)
        {
            // Judged on the predicted peak, independently of the loudness verdict. With a target
            // of -14/-1, a file at -14.5 LUFS peaking at -1.2 dBTP meets the loudness, but the
            // +0.5 dB gain takes its peak to -0.7 and the ceiling is missed.
            Verdict c = atMost(Requirement::CeilingAfterGain, targets.ceilingDbtp, v.truePeakAfterDbtp);
            c.gainDb = v.gainDb;
            c.truePeakAfterDbtp = v.truePeakAfterDbtp;
            verdicts.push_back(c);
        }
    }
    // Reads the peak without any gain, so it can differ from the ceiling verdict above when both
    // are requested.
    if (targets.hasMaxTruePeak)
        verdicts.push_back(atMost(Requirement::TruePeak, targets.maxTruePeakDbtp, loudness.truePeakDbtp));
    if (targets.hasMaxRange)
        verdicts.push_back(atMost(Requirement::LoudnessRange, targets.maxRangeLu, loudness.loudnessRangeLu));
    return verdicts;
}

// True for an empty list: a file with no requirements has missed none.
// FileRecord::missedRequirement therefore tests for a refused file separately.
bool allMet(const std::vector<Verdict>& verdicts)
{
    for (const Verdict& v : verdicts)
        if (!v.met)
            return false;
    return true;
}

} // namespace velmora::tool
