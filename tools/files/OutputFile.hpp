// A command's output file, written so that nothing the user already has is harmed: the output
// is checked before any work starts, written under a temporary name beside the file it will
// replace, and renamed over that file only once complete. Until then the old file stays as it
// was; a failure, an exception, SIGINT, SIGTERM or SIGHUP removes the temporary file.
//
// Refused, before anything is written: an output that exists and is not a regular file (a
// device, a FIFO, a directory, a socket), an existing file whose permission bits do not let this
// user write it (checked from the bits, because access() grants root everything), and an output
// that is one of the command's inputs (same device and inode, so through links too). A symbolic
// link is written through: the file it names is replaced and the link stays a link.
//
// Main thread only; one OutputFile at a time, because the signal handler knows one path.
#pragma once

#include <string>
#include <vector>

namespace velmora::tool
{

class OutputFile
{
public:
    // Throws CommandError for a refused output or when the temporary file cannot be created.
    OutputFile(const std::string& path, const std::vector<std::string>& inputs);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where to write: the temporary file, already created and empty.
    const std::string& temporaryPath() const { return temporary; }
    // The file the output will replace or create: the path given, its links followed.
    const std::string& targetPath() const { return target; }

    // Flushes the temporary file to disk and renames it over the target.
    void commit();

private:
    std::string given;
    std::string target;
    std::string temporary;
    bool committed = false;
};

} // namespace velmora::tool
