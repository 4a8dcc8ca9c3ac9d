/*
 * Formats finished analysis results as JSON or plain text and measures nothing itself.
 * `analyzeJson` and `analyzeText` present one `AnalyzeResult` in detail, while the `mixCheck`
 * functions present many files: a text line per record, one JSON document and a closing summary.
 * Both kinds share the snapshot, loudness and diagnosis writers of the other reports. Optional
 * parts depend on flags in the result, such as `checked` for the requirement verdicts, so a reader
 * of the JSON must expect those keys to be absent.
 */
#include "AnalyzeReport.hpp"

#include "DiagnosisReport.hpp"
#include "Json.hpp"
#include "LoudnessReport.hpp"
#include "Parameters.hpp"
#include "SnapshotReport.hpp"
#include "Version.hpp"

#include <cstdio>

namespace velmora::tool
{

namespace
{

// The reference's status in plain words, beside the editor's own status line.
const char* statusMeaning(ReferenceStatus status, bool sameRate)
{
    // `sameRate` matters only for a ready reference. The empty string after the switch covers a
    // value outside the enumerators.
    switch (status)
    {
    case kReferenceNone:
        return "no reference";
    case kReferencePending:
        return "still importing";
    case kReferenceReady:
        return sameRate ? "ready"
                        : "ready, but at another sample rate than the mix: the editor does not "
                          "draw it over the spectrum";
    case kReferenceInsufficient:
        return "imported, but it holds less than 6 s of audio: too little to compare with";
    case kReferenceFailed:
        return "failed: the file could not be read as a usable WAV";
    }
    return "";
}

// An exact comparison: 44100 against 48000 counts as different, and so would any smaller
// deviation. It means something only when a reference was given.
bool sameRate(const LiveResult& analysis)
{
    return analysis.live.sampleRate == analysis.reference.sampleRate;
}

// Joins the titles in row order, actionable or not, and marks those of high confidence, as in "A
// (ALTA), B" when the text is left untranslated. No findings give an empty string.
std::string findingTitles(const FileRecord& record, Language language)
{
    const DiagnosisResult& d = record.editor.diagnosis;
    std::string titles;
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const Finding& f = d.findings[row];
        titles += (row == 0 ? "" : ", ") + inLanguage(f.title, language);
        if (f.confidence == Confidence::High)
            titles += " (" + inLanguage("ALTA", language) + ")";
    }
    return titles;
}

void writeRecordJson(JsonWriter& json, const FileRecord& record, Language language, bool checked)
{
    json.beginObject();
    json.key("file").value(record.path);
    json.key("refused").value(record.refused());
    // A refused file has no measurements to report, so its object ends after "file", "refused" and
    // "error". It must still be closed here to keep the surrounding array well formed.
    if (record.refused())
    {
        json.key("error").value(record.error);
        json.endObject();
        return;
    }
    writeSnapshotFields(json, record.snapshot);
    writeLoudnessJson(json, record.loudness);
    if (checked)
        writeVerdictsJson(json, record.verdicts);
    writeDiagnosisJson(json, record.editor, language);
    json.key("highConfidence").value(record.hasHighFinding());
    json.endObject();
}

} // namespace

std::string analyzeJson(const AnalyzeResult& r)
{
    const LiveResult& a = r.analysis;
    JsonWriter json;
    json.beginObject();
    writeSnapshotFields(json, a.live);
    writeLoudnessJson(json, r.loudness);
    if (r.checked)
        writeVerdictsJson(json, r.verdicts);
    // The playback counts describe a live run only, so they are left out otherwise.
    if (r.live)
    {
        json.key("lostFrames").value(a.lostFrames);
        json.key("framesPlayed").value(static_cast<int64_t>(a.framesPlayed));
    }
    if (a.hasReference)
    {
        json.key("referenceStatus").value(a.referenceStatus);
        json.key("referenceStatusText").value(r.referenceStatusText);
        // English is added under a key of its own, and the plug-in's original text stays in place
        // for either language.
        if (r.language == Language::English)
            json.key("referenceStatusTextEnglish")
                .value(inLanguage(r.referenceStatusText, r.language));
        json.key("referenceStatusMeaning").value(statusMeaning(a.referenceStatus, sameRate(a)));
        if (r.referenceFailed())
            json.key("referenceError").value(r.referenceError);
        // A reference can have a status without measurements, so the nested object is written only
        // when there are some. It carries its own band layout beside its fields, as the mix does
        // further down.
        if (r.referenceMeasured())
        {
            json.key("reference").beginObject();
            writeSnapshotFields(json, a.reference);
            writeBandLayout(json, a.reference);
            json.endObject();
        }
    }
    json.key("role").value(r.role);
    writeDiagnosisJson(json, r.editor, r.language);
    json.key("message").value(r.editor.message);
    if (r.language == Language::English)
        json.key("messageEnglish").value(inLanguage(r.editor.message.c_str(), r.language));
    // `role` is used as an index into the program names and must be a valid one.
    json.key("roleName").value(kProgramNames[r.role]);
    json.key("file").value(r.path);
    json.key("fromSeconds").value(r.fromSeconds);
    writeBandLayout(json, a.live);
    json.key("version").value(kVersionText);
    json.endObject();
    return json.str();
}

std::string analyzeText(const AnalyzeResult& r)
{
    const LiveResult& a = r.analysis;
    std::string report = r.path + "\n";
    // Tests the frame number rather than the seconds, so the line appears for any start past the
    // beginning, even one that prints as 0.000.
    if (r.firstFrame > 0)
    {
        char from[64];
        std::snprintf(from, sizeof from, "from %.3f s\n", r.fromSeconds);
        report += from;
    }
    report += snapshotText(a.live);
    report += loudnessText(r.loudness);
    if (r.checked)
        report += "requirements\n" + verdictLines(r.verdicts, "  ");
    if (r.live)
        report += "live: " + std::to_string(a.framesPlayed) + " frames played, " +
                  std::to_string(a.lostFrames) + " lost\n";
    // The status line appears for any reference given; the error and the measurements follow only
    // when they apply.
    if (a.hasReference)
    {
        report += "\nreference status " + std::to_string(a.referenceStatus) + " (" +
                  statusMeaning(a.referenceStatus, sameRate(a)) + "): \"" +
                  inLanguage(r.referenceStatusText, r.language) + "\"\n";
        if (r.referenceFailed())
            report += "  " + r.referenceError + "\n";
        if (r.referenceMeasured())
            report += snapshotText(a.reference);
    }
    // Unlike the JSON's "roleName", the role is translated here.
    report += "\nrole " + inLanguage(kProgramNames[r.role], r.language) + "\n" +
              diagnosisText(r.editor, r.language) +
              "editor: " + inLanguage(r.editor.message.c_str(), r.language) + "\n";
    return report;
}

std::string mixCheckLine(const FileRecord& record, size_t pathWidth, Language language,
                         bool checked)
{
    std::string line = record.path;
    // Pads to the common width so that the figures line up. A longer path is kept whole and pushes
    // its own figures to the right. The width counts bytes, not characters.
    if (line.size() < pathWidth)
        line.append(pathWidth - line.size(), ' ');
    if (record.refused())
        return line + "  refused: " + record.error + "\n";
    const AnalysisSnapshot& s = record.snapshot;
    const DeliverableLoudness& d = record.loudness;
    char figures[200];
    // Fixed field widths keep the columns aligned from file to file; the last is 12 wide because
    // "not reliable" has 12 characters.
    std::snprintf(
        figures, sizeof figures,
        "  %8.3f s  LUFS-I %7.2f  LRA %5.2f LU  TP %+6.2f dBTP  peak %+7.2f dBFS  %-12s  ",
        double(s.seconds), double(d.integratedLufs), double(d.loudnessRangeLu),
        double(d.truePeakDbtp), double(s.samplePeakDbfs), s.reliable ? "reliable" : "not reliable");
    line += figures + findingTitles(record, language) + "\n";
    // The verdicts go on lines of their own, indented below the file they belong to.
    if (checked)
        line += verdictLines(record.verdicts, "    ");
    return line;
}

std::string mixCheckJson(const MixCheckResult& r)
{
    JsonWriter out;
    out.beginObject();
    out.key("files").beginArray();
    // Refused files stay in the array, in their original order, so "fileCount" includes them.
    for (const FileRecord& record : r.records)
        writeRecordJson(out, record, r.language, r.checked);
    out.endArray();
    out.key("fileCount").value(int64_t(r.records.size()));
    out.key("refusedCount").value(int64_t(r.refused));
    out.key("highConfidenceCount").value(int64_t(r.high));
    if (r.checked)
        out.key("missedRequirementCount").value(int64_t(r.missed));
    out.key("exitStatus").value(r.status);
    out.key("role").value(r.role);
    out.key("roleName").value(kProgramNames[r.role]);
    out.key("version").value(kVersionText);
    out.endObject();
    return out.str();
}

std::string mixCheckSummary(const MixCheckResult& r)
{
    char line[200];
    // The casts match `%llu`, since the width of the counts' own types can differ between
    // platforms.
    std::snprintf(line, sizeof line,
                  "velmora analyze: %llu file(s), %llu refused, %llu with a high-confidence "
                  "finding",
                  static_cast<unsigned long long>(r.records.size()),
                  static_cast<unsigned long long>(r.refused),
                  static_cast<unsigned long long>(r.high));
    std::string summary = line;
    // The requirement count is mentioned only when requirements were checked, so that a 0 is not
    // mistaken for a passed check.
    if (r.checked)
        summary += ", " + std::to_string(r.missed) + " missing a requirement";
    return summary + "\n";
}

} // namespace velmora::tool
