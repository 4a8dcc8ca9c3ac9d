/*
 * Turns one finished ProcessResult into a JSON object, a readable report or a set of warning
 * lines. Each of the three public functions reads the const result on its own and returns a
 * string, so they can be called in whatever order. The parameter array is split at
 * kInputParameterCount: settings with a recorded source lie below it, meter readings from there
 * on. A non-null correction switches on the parts about auto-fix or apply, and peaks stay linear
 * in the result until they are converted to decibels here.
 */
#include "ProcessReport.hpp"

#include "Constants.hpp"
#include "DiagnosisReport.hpp"
#include "Json.hpp"
#include "Settings.hpp"
#include "Version.hpp"

#include <cstdio>

namespace velmora::tool
{

namespace
{

const char* sourceName(SettingSource source, const ProcessResult& result)
{
    switch (source)
    {
    case SettingSource::Default:
        return "default";
    case SettingSource::Program:
        return "program";
    case SettingSource::Set:
        return "--set";
    case SettingSource::Correction:
        return result.correction;
    }
    return "";
}

// Takes a linear peak. The + flag prints a sign on positive figures as well, so a level over full
// scale stands out from one below it.
std::string dbfsText(float peak)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dBFS", double(dbOf(peak)));
    return text;
}

} // namespace

std::string processJson(const ProcessResult& r)
{
    JsonWriter json;
    json.beginObject();
    json.key("frames").value(static_cast<int64_t>(r.frames));
    json.key("sampleRate").value(r.sampleRate);
    json.key("channels").value(r.channels);
    if (r.correction != nullptr)
        json.key("message").value(r.message);
    json.key("changes");
    writeChangesJson(json, r.changes);
    json.key("meters").beginObject();
    for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
        json.key(kParameters[i].symbol).value(r.parameters[i]);
    json.endObject();
    json.key("version").value(kVersionText);
    json.key("input").value(r.input);
    json.key("output").value(r.output);
    json.key("format").value(r.formatArgument);
    // The test keeps -1, which stands for no program, from being used as an index.
    json.key("program").value(r.program >= 0 ? kProgramNames[r.program] : "");
    if (r.correction != nullptr)
    {
        json.key("correction").value(r.correction);
        json.key("listenedFromSeconds").value(r.listenedFromSeconds);
        json.key("listenedToSeconds").value(r.listenedToSeconds);
        // The message above stays in the plug-in's words; this adds the English beside it. A
        // message the table lacks appears here unchanged.
        if (r.language == Language::English)
            json.key("messageEnglish").value(inLanguage(r.message.c_str(), r.language));
    }
    json.key("settings").beginObject();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        json.key(kParameters[i].symbol).value(r.parameters[i]);
    json.endObject();
    json.key("settingSources").beginObject();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        json.key(kParameters[i].symbol).value(sourceName(r.sources[i], r));
    json.endObject();
    json.key("overrides").beginArray();
    for (const Override& o : r.overrides)
    {
        json.beginObject();
        json.key("symbol").value(kParameters[o.index].symbol);
        json.key("proposed").value(o.proposed);
        json.key("value").value(o.value);
        json.endObject();
    }
    json.endArray();
    json.key("inputPeakDbfs").value(dbOf(r.inputPeak));
    json.key("outputPeakDbfs").value(dbOf(r.outputPeak));
    // Strictly greater: a peak of exactly 1.0 is full scale and not above it. The text and the
    // warnings use the same test, and the three must agree.
    json.key("outputAboveFullScale").value(r.outputPeak > 1.0f);
    json.key("clippedSamples").value(static_cast<int64_t>(r.clipped));
    json.endObject();
    return json.str();
}

std::string processText(const ProcessResult& r)
{
    std::string report;
    if (r.correction != nullptr)
    {
        char span[96];
        std::snprintf(span, sizeof span, " (listened to %.3f..%.3f s)", r.listenedFromSeconds,
                      r.listenedToSeconds);
        report += std::string(r.correction) + span + ": " +
                  inLanguage(r.message.c_str(), r.language) + "\n" + r.correction + " changed:\n" +
                  changesText(r.changes);
        for (const Override& o : r.overrides)
            report += std::string("--set wins: ") + kParameters[o.index].symbol + " = " +
                      formatValue(o.value) + " (" + r.correction + " proposed " +
                      formatValue(o.proposed) + ")\n";
    }
    char line[512];
    // uint64_t is a different type from platform to platform, so the cast is what makes %llu
    // right.
    std::snprintf(line, sizeof line,
                  "rendered %llu frames (%.3f s) at %u Hz, %u channel(s), %s, to %s\n",
                  static_cast<unsigned long long>(r.frames), r.seconds, r.sampleRate, r.channels,
                  sampleFormatName(r.format), r.output.c_str());
    report += line;
    report += "settings:\n";
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
    {
        const float value = r.parameters[i];
        std::string shown = formatValue(value) + (kParameters[i].unit[0] != '\0'
                                                      ? std::string(" ") + kParameters[i].unit
                                                      : std::string());
        // The role is a float holding an index into kProgramNames: 2.0 shows entry 2. The
        // conversion drops a fraction and checks no range, so the value must already lie within
        // the table.
        if (i == kParamRole)
            shown += " (" + inLanguage(kProgramNames[int(value)], r.language) + ")";
        // The widths are minimums: a longer value pushes the source to the right and is not cut by
        // them.
        std::snprintf(line, sizeof line, "  %-10s %-22s %s\n", kParameters[i].symbol, shown.c_str(),
                      sourceName(r.sources[i], r));
        report += line;
    }
    std::snprintf(line, sizeof line, "sample peaks of the whole file: input %s, output %s%s\n",
                  dbfsText(r.inputPeak).c_str(), dbfsText(r.outputPeak).c_str(),
                  r.outputPeak > 1.0f ? " (above full scale)" : "");
    report += line;
    report += "plug-in meters after the last block:";
    for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
    {
        std::snprintf(line, sizeof line, " %s %.2f %s%s", kParameters[i].symbol,
                      double(r.parameters[i]), kParameters[i].unit,
                      i + 1 < kParameterCount ? "," : "\n");
        report += line;
    }
    return report;
}

// The two conditions are tested separately, so a result can give both lines, the level first.
std::string processWarnings(const ProcessResult& r)
{
    std::string warnings;
    char line[256];
    if (r.outputPeak > 1.0f)
    {
        std::snprintf(line, sizeof line,
                      "velmora process: warning: the output peaks at %s, above full scale; lower "
                      "it with --set output=... or let --auto-fix propose a level\n",
                      dbfsText(r.outputPeak).c_str());
        warnings += line;
    }
    if (r.clipped > 0)
    {
        std::snprintf(line, sizeof line,
                      "velmora process: warning: %llu sample(s) clipped to the %s range\n",
                      static_cast<unsigned long long>(r.clipped), sampleFormatName(r.format));
        warnings += line;
    }
    return warnings;
}

} // namespace velmora::tool
