/*
 * Reports delivery figures and the verdicts on them, as text and as JSON. The kFigures table
 * drives the JSON figures, the comparison table and the JSON differences, so these three list the
 * same figures in the same order. Verdicts take another path: verdictText words a single one, with
 * normaliserText adding the gain where it matters, and both the text lines and the JSON reuse that
 * wording. loudnessText is laid out by hand, so a new row in kFigures does not reach it.
 */
#include "LoudnessReport.hpp"

#include "TextFormat.hpp"

#include <cmath>
#include <cstdio>

namespace velmora::tool
{

namespace
{

// A gain that prints as 0.0 dB leaves the file as it is.
constexpr double kUnchangedDb = 0.05;

// A figure to one decimal place as printed, without a "-0.0" for a value just below zero.
double tenths(float value)
{
    // std::round takes halves away from zero, so -14.25 becomes -14.3. A value such as -0.04
    // becomes -0.0, which equals 0.0 and so returns the plain zero below.
    const double shown = std::round(double(value) * 10.0) / 10.0;
    return shown == 0.0 ? 0.0 : shown;
}

// These names are written to the JSON, so renaming one changes the format its readers see.
const char* requirementName(Requirement r)
{
    switch (r)
    {
    case Requirement::Loudness:
        return "loudness";
    case Requirement::CeilingAfterGain:
        return "truePeakAfterGain";
    case Requirement::TruePeak:
        return "truePeak";
    case Requirement::LoudnessRange:
        return "loudnessRange";
    }
    return "";
}

// Whether a requirement is met comes from the verdict and is not worked out again from the rounded
// figures printed here.
std::string verdictText(const Verdict& v)
{
    std::string out;
    switch (v.requirement)
    {
    case Requirement::Loudness:
        appendf(out, "target %.1f LUFS (+-%.0f LU): %s, integrated %.1f LUFS; ", tenths(v.limit),
                kTargetToleranceLu, v.met ? "met" : "MISSED", tenths(v.measured));
        return out + normaliserText(v);
    case Requirement::CeilingAfterGain:
        // The measured value is not printed here, since normaliserText ends with the true peak
        // after the gain.
        appendf(out, "true peak after normalising at most %.1f dBTP: %s; ", tenths(v.limit),
                v.met ? "met" : "MISSED");
        return out + normaliserText(v);
    case Requirement::TruePeak:
        appendf(out, "true peak at most %.1f dBTP: %s, true peak %.1f dBTP", tenths(v.limit),
                v.met ? "met" : "MISSED", tenths(v.measured));
        return out;
    case Requirement::LoudnessRange:
        appendf(out, "loudness range at most %.1f LU: %s, range %.1f LU", tenths(v.limit),
                v.met ? "met" : "MISSED", tenths(v.measured));
        return out;
    }
    return out;
}

// One row of the figures table. The member pointer lets one loop read the same field from any
// DeliverableLoudness, and each format must take exactly one double.
struct Figure
{
    const char* key;
    float DeliverableLoudness::*field;
    const char* name;
    const char* valueFormat;
    const char* differenceFormat;
};

// Row order is output order. A difference of two levels has its own unit: going from -16.00 LUFS
// to -14.00 LUFS is a change of +2.00 LU.
constexpr Figure kFigures[] = {
    {"integratedLufs", &DeliverableLoudness::integratedLufs, "integrated", "%.2f LUFS", "%+.2f LU"},
    {"loudnessRangeLu", &DeliverableLoudness::loudnessRangeLu, "loudness range", "%.2f LU",
     "%+.2f LU"},
    {"shortTermMaxLufs", &DeliverableLoudness::shortTermMaxLufs, "short-term max", "%.2f LUFS",
     "%+.2f LU"},
    {"momentaryMaxLufs", &DeliverableLoudness::momentaryMaxLufs, "momentary max", "%.2f LUFS",
     "%+.2f LU"},
    {"truePeakDbtp", &DeliverableLoudness::truePeakDbtp, "true peak", "%+.2f dBTP", "%+.2f dB"},
    {"samplePeakDbfs", &DeliverableLoudness::samplePeakDbfs, "sample peak", "%+.2f dBFS",
     "%+.2f dB"},
    {"plrDb", &DeliverableLoudness::plrDb, "PLR", "%.2f dB", "%+.2f dB"},
    {"seconds", &DeliverableLoudness::seconds, "measured", "%.3f s", "%+.3f s"},
};

} // namespace

// Adds a key to the object the caller has open. A figure that is not finite comes out as null.
void writeLoudnessJson(JsonWriter& json, const DeliverableLoudness& loudness)
{
    json.key("loudness").beginObject();
    for (const Figure& f : kFigures)
        json.key(f.key).value(loudness.*f.field);
    json.endObject();
}

std::string loudnessText(const DeliverableLoudness& d)
{
    std::string out;
    appendf(out, "delivery     over %.3f s: integrated %.2f LUFS, range %.2f LU, PLR %.2f dB\n",
            double(d.seconds), double(d.integratedLufs), double(d.loudnessRangeLu),
            double(d.plrDb));
    appendf(out, "             momentary max %.2f LUFS, short-term max %.2f LUFS\n",
            double(d.momentaryMaxLufs), double(d.shortTermMaxLufs));
    appendf(out, "             true peak %+.2f dBTP, sample peak %+.2f dBFS\n",
            double(d.truePeakDbtp), double(d.samplePeakDbfs));
    return out;
}

std::string normaliserText(const Verdict& v)
{
    std::string out;
    // The threshold is half of the last printed digit: 0.04 dB would print as 0.0 and counts as
    // unchanged, while 0.06 dB prints as 0.1. The sign is told by "down" or "up", so only the size
    // is printed.
    if (std::fabs(double(v.gainDb)) < kUnchangedDb)
        out = "would be left as it is";
    else
        appendf(out, "would be turned %s %.1f dB", v.gainDb < 0.0f ? "down" : "up",
                tenths(std::fabs(v.gainDb)));
    appendf(out, "; true peak after: %.1f dBTP", tenths(v.truePeakAfterDbtp));
    return out;
}

std::string verdictLines(const std::vector<Verdict>& verdicts, const char* indent)
{
    std::string out;
    for (const Verdict& v : verdicts)
        out += indent + verdictText(v) + "\n";
    return out;
}

void writeVerdictsJson(JsonWriter& json, const std::vector<Verdict>& verdicts)
{
    json.key("requirements").beginArray();
    for (const Verdict& v : verdicts)
    {
        json.beginObject();
        json.key("requirement").value(requirementName(v.requirement));
        json.key("met").value(v.met);
        json.key("limit").value(v.limit);
        json.key("measured").value(v.measured);
        // Only these two requirements involve a gain. The others omit both keys, so a reader must
        // check the requirement before looking for them.
        if (v.requirement == Requirement::Loudness ||
            v.requirement == Requirement::CeilingAfterGain)
        {
            json.key("gainDb").value(v.gainDb);
            json.key("truePeakAfterDbtp").value(v.truePeakAfterDbtp);
        }
        json.key("text").value(verdictText(v));
        json.endObject();
    }
    json.endArray();
    json.key("requirementsMet").value(allMet(verdicts));
}

// The change is b minus a, taken before rounding, so it can differ from the printed columns in the
// last digit: 1.004 and 2.006 print as 1.00 and 2.01, yet the change is +1.00. Values are
// formatted with their units first, so that the columns align as whole strings.
std::string loudnessComparisonTable(const DeliverableLoudness& a, const DeliverableLoudness& b,
                                    const std::string& labelA, const std::string& labelB)
{
    std::string out;
    appendf(out, "  %-18s %18s %18s %14s\n", "", labelA.c_str(), labelB.c_str(), "change");
    for (const Figure& f : kFigures)
        appendf(out, "  %-18s %18s %18s %14s\n", f.name,
                formatted(f.valueFormat, double(a.*f.field)).c_str(),
                formatted(f.valueFormat, double(b.*f.field)).c_str(),
                formatted(f.differenceFormat, double(b.*f.field - a.*f.field)).c_str());
    return out;
}

// Uses the same keys as writeLoudnessJson, so a difference can be matched to its figure. A
// positive number means b is the higher.
void writeLoudnessDifferencesJson(JsonWriter& json, const DeliverableLoudness& a,
                                  const DeliverableLoudness& b)
{
    json.key("loudnessDifferences").beginObject();
    for (const Figure& f : kFigures)
        json.key(f.key).value(b.*f.field - a.*f.field);
    json.endObject();
}

} // namespace velmora::tool
