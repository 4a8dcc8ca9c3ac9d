#include "DemoReport.hpp"

#include "AnalysisEngine.hpp"
#include "Constants.hpp"
#include "DemoMix.hpp"
#include "DiagnosisReport.hpp"
#include "Json.hpp"
#include "Settings.hpp"
#include "SnapshotReport.hpp"
#include "Translations.hpp"
#include "Version.hpp"

#include <cmath>
#include <cstdio>

namespace velmora::tool
{

namespace
{

using Changes = DemoResult::Changes;

const char* confidenceName(Confidence confidence)
{
    switch (confidence)
    {
    case Confidence::High:
        return "high";
    case Confidence::Review:
        return "review";
    case Confidence::None:
        return "none";
    }
    return "";
}

// The health list as the editor shows it, with each row's confidence spelt out, the plug-in's
// text quoted and the tool's English under it; then the proposals and their preselection.
std::string findingsText(const EditorState& state)
{
    const DiagnosisResult& d = state.diagnosis;
    std::string out;
    char line[256];
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const Finding& f = d.findings[row];
        std::string where;
        if (f.frequency > 0.0f)
            where = "at " + std::to_string(std::lround(f.frequency)) + " Hz";
        std::snprintf(line, sizeof line, "    %-12s %-7s %-5s %-12s \"%s\"\n", f.title,
                      confidenceName(f.confidence), findingTag(f), where.c_str(), f.text);
        out += line;
        if (const char* english = englishOf(f.text))
            out += std::string(44, ' ') + "(" + english + ")\n";
    }
    out += "   proposals ([x] preselected by \"SUGGEST FIXES\": high confidence only):\n";
    return out + proposalsText(state, Language::Plugin, "    ");
}

std::string changesLine(const Changes& changes)
{
    if (changes.empty())
        return "nothing";
    std::string out;
    for (const auto& [index, value] : changes)
    {
        out += (out.empty() ? "" : ", ") + std::string(kParameters[index].symbol) + " " +
               formatValue(value);
        if (kParameters[index].unit[0] != '\0')
            out += std::string(" ") + kParameters[index].unit;
    }
    return out;
}

std::string quotedMessage(const std::string& message)
{
    std::string out = "\"" + message + "\"";
    if (const char* english = englishOf(message.c_str()))
        out += " (" + std::string(english) + ")";
    return out;
}

std::string dbfs(float linearPeak)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dBFS", double(dbOf(linearPeak)));
    return text;
}

void writeSnapshotObject(JsonWriter& json, const char* key, const AnalysisSnapshot& snapshot)
{
    json.key(key).beginObject();
    writeSnapshotFields(json, snapshot);
    json.endObject();
}

void writeChangesObject(JsonWriter& json, const char* command, const Changes& changes,
                        const std::string& message)
{
    json.beginObject();
    json.key("command").value(command);
    json.key("changes");
    writeChangesJson(json, changes);
    json.key("message").value(message);
    json.endObject();
}

// printf into a string.
template <class... Args> void append(std::string& out, const char* format, Args... args)
{
    const int size = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<size_t>(size));
    out += text;
}

} // namespace

std::string demoText(const DemoResult& r)
{
    std::string out =
        "velmora demo: a mix with known defects, through the plug-in as a DAW plays it\n\n";
    append(out,
           "1. the mix: %.1f s of stereo at %u Hz, synthesised here (seed %#llx): a "
           "bass-heavy bed,\n   a vocal-like line with sibilant bursts, a narrow resonance "
           "at %.0f Hz, kicks over\n   full scale to %+.1f dBFS\n   -> %s\n\n",
           r.mixSeconds, r.mixRate, static_cast<unsigned long long>(kDemoSeed), kDemoResonanceHz,
           kDemoPeakDbfs, r.beforePath.c_str());
    append(out,
           "2. live analysis: %llu frames played through the plug-in in %u-frame blocks, %u "
           "lost;\n   %.3f s analysed, %s\n",
           static_cast<unsigned long long>(r.before.framesPlayed), kDemoBlockSize,
           r.before.lostFrames, double(r.before.live.seconds),
           r.before.live.reliable ? "reliable" : "not reliable");
    append(out, "   findings after \"SUGGEST FIXES\" (role %s):\n%s   editor: %s\n   -> %s\n\n",
           kProgramNames[kDemoRole], findingsText(r.suggested).c_str(),
           quotedMessage(r.suggested.message).c_str(), r.beforePicture.c_str());
    append(out, "3. \"AUTO-FIX\" set %s\n   editor: %s\n", changesLine(r.autoFixChanges).c_str(),
           quotedMessage(r.autoFixMessage).c_str());
    append(out, "   \"SMART FUSION / VOCAL\" set %s\n   editor: %s\n\n",
           changesLine(r.fusionChanges).c_str(), quotedMessage(r.fusionMessage).c_str());
    append(out,
           "4. rendered the whole mix through the plug-in with those settings\n"
           "   sample peaks of the whole files: before %s, after %s\n   -> %s\n\n",
           dbfs(r.peaks.input).c_str(), dbfs(r.peaks.output).c_str(), r.afterPath.c_str());
    append(out,
           "5. live analysis of after.wav, with before.wav imported as the reference:\n"
           "   findings after \"SUGGEST FIXES\":\n%s",
           findingsText(r.afterState).c_str());
    append(out,
           "   before / after, the plug-in's live analysis of the first %.0f s of each:\n%s"
           "   -> %s%s\n\n",
           double(AnalysisEngine::kLiveLimitSeconds),
           comparisonTable(r.comparison, "before", "after").c_str(), r.afterPicture.c_str(),
           r.drewPictures ? " (the white line is the original, levelled to the processed mix's RMS)"
                          : "");
    append(out,
           "6. the report: %s\n\ndone in %.1f s; the files are in %s:\n"
           "  before.wav          the synthesised mix\n"
           "  after.wav           the mix processed by the plug-in\n"
           "  report.json         both analyses, the findings, the settings applied and "
           "the differences\n",
           r.reportPath.c_str(), r.elapsedSeconds, r.folder.c_str());
    if (r.drewPictures)
        out += "  editor-before.png   the editor after \"SUGGEST FIXES\" on the mix\n"
               "  editor-after.png    the editor on the processed mix, the original as the "
               "reference\n";
    return out;
}

std::string demoReportJson(const DemoResult& r)
{
    JsonWriter json;
    json.beginObject();
    json.key("version").value(kVersionText);
    json.key("mix").beginObject();
    json.key("file").value(r.beforePath);
    json.key("seconds").value(kDemoSeconds);
    json.key("sampleRate").value(kDemoSampleRate);
    json.key("seed").value(static_cast<int64_t>(kDemoSeed));
    json.key("resonanceHz").value(kDemoResonanceHz);
    json.key("peakDbfs").value(kDemoPeakDbfs);
    json.endObject();
    json.key("role").value(kDemoRole);
    json.key("roleName").value(kProgramNames[kDemoRole]);
    json.key("before").beginObject();
    writeSnapshotObject(json, "snapshot", r.before.live);
    json.key("lostFrames").value(r.before.lostFrames);
    writeDiagnosisJson(json, r.suggested, Language::English);
    json.key("message").value(r.suggested.message);
    json.endObject();
    json.key("applied").beginArray();
    writeChangesObject(json, "AUTO-FIX", r.autoFixChanges, r.autoFixMessage);
    writeChangesObject(json, "SMART FUSION / VOCAL", r.fusionChanges, r.fusionMessage);
    json.endArray();
    json.key("settings").beginObject();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        json.key(kParameters[i].symbol).value(r.applied[i]);
    json.endObject();
    json.key("render").beginObject();
    json.key("file").value(r.afterPath);
    json.key("inputPeakDbfs").value(dbOf(r.peaks.input));
    json.key("outputPeakDbfs").value(dbOf(r.peaks.output));
    json.endObject();
    json.key("after").beginObject();
    writeSnapshotObject(json, "snapshot", r.after.live);
    json.key("lostFrames").value(r.after.lostFrames);
    json.key("referenceStatus").value(r.after.referenceStatus);
    writeDiagnosisJson(json, r.afterState, Language::English);
    json.endObject();
    json.key("comparison").beginObject();
    writeComparisonJson(json, r.comparison);
    json.endObject();
    json.key("pictures").beginObject();
    json.key("before").value(r.beforePicture);
    json.key("after").value(r.afterPicture);
    json.endObject();
    json.endObject();
    return json.str();
}

} // namespace velmora::tool
