// What the product asks of the operating system besides the standard library: files named by
// UTF-8 paths, a file replaced by another, a memory hint and the program's arguments. Every
// folder reaches the system through here; the one exception is the command-line host's output
// file on Linux, whose checks need links, permission bits and owners.
//
// Paths are the product's strings: UTF-8, as the host's file browser, the saved state and the
// command line deliver them. Windows names files in UTF-16 and its narrow calls take the ANSI
// code page, which cannot spell most names, so there every path goes through the wide API.
//
// Any thread; nothing here is for the audio thread (it opens, reads and allocates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::os
{

// std::fopen for a UTF-8 path. Null on failure, with errno set.
std::FILE* openFile(const std::string& path, const char* mode);

// Removes a file; false when it could not be removed.
bool removeFile(const std::string& path);

// Renames `from` to `to`, replacing `to` when it exists (which std::rename does not do on
// Windows). False with the system's reason.
bool replaceFile(const std::string& from, const std::string& to, std::string& reason);

// A regular file opened for reading at any offset. Opening never blocks: a FIFO or a device is
// refused, not waited for.
class ReadableFile
{
public:
    ReadableFile() = default;
    ~ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    // False with a reason: the system's words, or what the path is when it is not a regular
    // file ("is a directory, not a file").
    bool open(const std::string& path, std::string& reason);
    uint64_t size() const { return bytes; }
    // Up to `count` bytes from `offset`; fewer at the end of the file or after a read error.
    size_t readAt(uint64_t offset, void* data, size_t count);

private:
    void close();

#ifdef _WIN32
    void* handle = nullptr;
#else
    int fd = -1;
#endif
    uint64_t bytes = 0;
};

// A hint that [data, data + bytes) is about to be filled page by page: where the system offers
// large pages for it, a fill costs far fewer page faults. Does nothing where unsupported.
void preferLargePages(void* data, size_t bytes);

// The program's arguments after its name, in UTF-8. Windows hands argv over in the ANSI code
// page; its UTF-16 command line holds every name as typed.
std::vector<std::string> arguments(int argc, char** argv);

// Whether the stream is an interactive terminal (a console on Windows).
bool isTerminal(std::FILE* stream);

// Standard output and error written as the bytes given: no LF to CRLF translation on Windows,
// so that reports and JSON are the same bytes on every system.
void useBinaryStandardStreams();

// Facts about a path that an output file's checks need everywhere. The command-line host on
// Linux asks the system for richer ones (permission bits, owners, links); on Windows these are
// what there is.
struct PathFacts
{
    bool exists = false;
    bool directory = false;
    bool regular = false; // a file on a disk, not a device, pipe or console
    bool readOnly = false;
    uint64_t volume = 0; // with `index`, the file's identity: equal for two names of one file
    uint64_t index = 0;
};
PathFacts pathFacts(const std::string& path);

// Creates `path` as a new empty file, failing when anything exists there.
bool createNewFile(const std::string& path, std::string& reason);

// Makes a file's data durable before it is renamed into place.
bool flushFile(const std::string& path, std::string& reason);

} // namespace velmora::os
