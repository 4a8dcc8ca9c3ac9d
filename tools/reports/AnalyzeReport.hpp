// What `velmora analyze` found, and its reports: for one file, one JSON object or the text; for a
// mix check over several files or folders, one line per file as each is done, or one JSON
// document with a record per file, and the count on stderr.
#pragma once

#include "BatchAnalysis.hpp"
#include "DeliveryTargets.hpp"
#include "EditorWorkflow.hpp"
#include "LiveSession.hpp"
#include "Translations.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::tool
{

struct AnalyzeResult
{
    std::string path;
    bool live = false;        // played through the plug-in rather than analysed directly
    uint64_t firstFrame = 0;  // where the analysis started
    double fromSeconds = 0.0; // the same in seconds
    LiveResult analysis;      // the snapshot, and with --live what the session reported
    int role = 0;             // the working context of the diagnosis
    Language language = Language::Plugin;
    EditorState editor; // after "SUGGEST FIXES"
    // The deliverable figures over the span analysed (with --live, from the start to the end of
    // the file), and a verdict per requirement given.
    DeliverableLoudness loudness;
    std::vector<Verdict> verdicts;
    bool checked = false; // requirements were given
    // The reference, when one was given: the editor's status line for it, and why the plug-in
    // refused it when it did.
    const char* referenceStatusText = "";
    std::string referenceError;

    bool referenceFailed() const
    {
        return analysis.hasReference && analysis.referenceStatus == kReferenceFailed;
    }
    bool referenceMeasured() const
    {
        return analysis.hasReference && (analysis.referenceStatus == kReferenceReady ||
                                         analysis.referenceStatus == kReferenceInsufficient);
    }
};

std::string analyzeJson(const AnalyzeResult& result);
std::string analyzeText(const AnalyzeResult& result);

struct MixCheckResult
{
    std::vector<FileRecord> records; // in the order of the paths
    size_t refused = 0;              // files that could not be read
    size_t high = 0;                 // files with a High-confidence finding
    size_t missed = 0;               // files read that miss a requirement
    bool checked = false;            // requirements were given
    int status = 0;                  // the exit status the counts give
    int role = 0;
    Language language = Language::Plugin;
};

// Paths longer than this are not padded to a common width.
constexpr size_t kWidestPathColumn = 60;

// One file's line, its path padded to `pathWidth`; with requirements given, a line per verdict
// under it.
std::string mixCheckLine(const FileRecord& record, size_t pathWidth, Language language,
                         bool checked = false);
std::string mixCheckJson(const MixCheckResult& result);
// The counts, for stderr.
std::string mixCheckSummary(const MixCheckResult& result);

} // namespace velmora::tool
