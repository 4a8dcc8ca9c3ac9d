// A mix check over many files: each analysed whole, as analyze does without --live, measured
// for delivery and checked against the requirements given, and diagnosed as the editor's
// "SUGGEST FIXES" would diagnose it, on several threads at once. A file that cannot be read
// becomes a record carrying the reader's message; the others go on.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "DeliveryTargets.hpp"
#include "EditorWorkflow.hpp"
#include "Progress.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velmora::tool
{

struct BatchOptions
{
    int mode = 0;            // loudness weighting: 1 mono, 2 stereo, 0 the file's channels
    double seconds = 0.0;    // analyse at most this much of each file; 0 for all of it
    int role = 0;            // the working context the diagnosis is made for
    unsigned jobs = 1;       // worker threads
    DeliveryTargets targets; // the requirements each file is checked against
};

struct FileRecord
{
    std::string path;
    std::string error; // why the file was refused; empty when it was analysed
    AnalysisSnapshot snapshot;
    DeliverableLoudness loudness;  // over the same frames as the snapshot
    std::vector<Verdict> verdicts; // one per requirement given
    EditorState editor;            // after "SUGGEST FIXES"

    bool refused() const { return !error.empty(); }
    // A finding the rules mark High: a direct level or stereo measurement.
    bool hasHighFinding() const;
    bool missedRequirement() const { return !refused() && !allMet(verdicts); }
};

// Whether a command-line argument names a folder to search. A name ending in ".wav" always
// names a file, so that a folder given by mistake for a file is refused as the reader refuses
// it.
bool isFolderArgument(const std::string& argument);

// The files that the command line names: a file stands for itself, whatever its name, and a
// folder for every file beneath it whose name ends in ".wav" in any case, in path order.
// Throws CommandError for a folder that cannot be listed.
std::vector<std::string> collectInputFiles(const std::vector<std::string>& arguments);

// Analyses every file on `options.jobs` threads. The records come back in the order of
// `paths`, and the same whatever the number of threads. `ready` is called on the calling
// thread for each record in that order as soon as it and every record before it are done;
// `progress` counts the bytes of the files finished.
std::vector<FileRecord> analyzeFiles(const std::vector<std::string>& paths,
                                     const BatchOptions& options,
                                     const std::function<void(const FileRecord&)>& ready,
                                     ProgressBar& progress);

// The total size in bytes of the files that exist, for the progress bar; 0 for the others.
uint64_t totalBytes(const std::vector<std::string>& paths);

// Whether any file is longer than `seconds`, read from the files' headers.
bool anyLongerThan(const std::vector<std::string>& paths, double seconds);

} // namespace velmora::tool
