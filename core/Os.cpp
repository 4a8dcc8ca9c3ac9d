/*
 * Implements the same set of system calls twice, once for Windows and once for POSIX, with _WIN32
 * choosing one at compile time. On Windows, paths pass through wide() into the wide-character API
 * and error codes through reasonOf(); the POSIX half hands the bytes over as they are and takes
 * its words from errno. Functions with a `reason` parameter write it only when they fail. A
 * ReadableFile must be opened successfully before readAt, and it owns its handle or descriptor
 * until the next open or its destruction.
 */
#include "Os.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::os
{

#ifdef _WIN32

namespace
{

// UTF-8 as the product writes names; a string that is not valid UTF-8 is taken in the ANSI code
// page, as a narrow Windows call would have taken it.
std::wstring wide(const std::string& text)
{
    // MultiByteToWideChar treats a length of zero as an error, so an empty string is answered
    // here.
    if (text.empty())
        return {};
    const auto length = static_cast<int>(text.size());
    UINT page = CP_UTF8;
    // This call only measures. The flag makes malformed UTF-8 fail instead of being replaced, and
    // that failure selects the ANSI page: the bytes C3 A9 measure as one character, a lone E9
    // fails. With an explicit length the count holds no terminator.
    int needed = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0)
    {
        page = CP_ACP;
        needed = MultiByteToWideChar(page, 0, text.data(), length, nullptr, 0);
    }
    // If both pages fail, the result is an empty string, which the caller's system call then has
    // to reject.
    std::wstring out(static_cast<size_t>(std::max(needed, 0)), L'\0');
    // The page and flags must match those of the measuring call, or `needed` would not fit the
    // output.
    if (needed > 0)
        MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text.data(), length,
                            out.data(), needed);
    return out;
}

std::string utf8(const wchar_t* text)
{
    // A length of -1 converts through the terminator and counts it: "ab" measures 3, and the
    // resize below brings it back to 2.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 is a failed conversion and 1 a lone terminator; both give an empty string.
    if (needed <= 1)
        return {};
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
    out.resize(static_cast<size_t>(needed - 1));
    return out;
}

// The words the Linux build would print for the usual failures, so that messages read the same.
std::string reasonOf(DWORD error)
{
    switch (error)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    // Another process holding the file open or locked is also reported as a denied permission.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    default:
        return "Windows error " + std::to_string(error);
    }
}

// Returns INVALID_HANDLE_VALUE, not null, on failure. Full sharing lets others read, write, rename
// or delete the file while it is held. An access of 0 opens for queries only.
HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition)
{
    return CreateFileW(wide(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::FILE* openFile(const std::string& path, const char* mode)
{
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

bool removeFile(const std::string& path)
{
    return DeleteFileW(wide(path).c_str()) != 0;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& reason)
{
    // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of turning
    // into a copy. Write-through delays the return until the move has reached the disk.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    reason = reasonOf(GetLastError());
    return false;
}

ReadableFile::~ReadableFile()
{
    close();
}

void ReadableFile::close()
{
    // open() stores only valid handles, so null alone means closed, and closing twice does
    // nothing.
    if (handle != nullptr)
        CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

bool ReadableFile::open(const std::string& path, std::string& reason)
{
    close();
    // A directory cannot be opened as a file at all; say what it is rather than "denied".
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // A failed attribute query is not reported here: the open below fails in turn and supplies the
    // reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        reason = "is a directory, not a file";
        return false;
    }
    const HANDLE h = openHandle(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
    {
        reason = reasonOf(GetLastError());
        return false;
    }
    // Stored before the checks so that the close() at the end releases it whichever one refuses
    // the file.
    handle = h;
    // Devices (NUL, CON, COM1) and pipes could block or never end.
    const DWORD type = GetFileType(h);
    LARGE_INTEGER size{};
    if (type != FILE_TYPE_DISK)
        reason = type == FILE_TYPE_PIPE ? "is a pipe, not a file" : "is a device, not a file";
    else if (GetFileSizeEx(h, &size) == 0)
        reason = reasonOf(GetLastError());
    else
    {
        bytes = static_cast<uint64_t>(std::max<LONGLONG>(size.QuadPart, 0));
        return true;
    }
    close();
    return false;
}

size_t ReadableFile::readAt(uint64_t offset, void* data, size_t count)
{
    size_t got = 0;
    while (got < count)
    {
        // The OVERLAPPED carries the offset even on a synchronous handle, so no separate seek is
        // needed. Position 0x100000010 splits into Offset 0x10 and OffsetHigh 1.
        OVERLAPPED at{};
        const uint64_t position = offset + got;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile counts in 32 bits, so each round asks for at most 1 GiB and larger requests
        // loop.
        const auto wanted = static_cast<DWORD>(std::min<size_t>(count - got, 1u << 30));
        DWORD n = 0;
        // A read at the end of the file may fail or succeed with n = 0; both stop the loop. The
        // caller sees only a short count and cannot tell an error from the end.
        if (ReadFile(static_cast<HANDLE>(handle), static_cast<char*>(data) + got, wanted, &n,
                     &at) == 0 ||
            n == 0)
            break;
        got += n;
    }
    return got;
}

void preferLargePages(void*, size_t)
{
    // Windows gives large pages only to privileged allocations made for them.
}

std::vector<std::string> arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wideArgs = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (wideArgs == nullptr || count != argc)
    {
        // Not what the C runtime saw (a launcher rewrote the line): take argv as it came.
        if (wideArgs != nullptr)
            LocalFree(wideArgs);
        // With argc = 0 the minimum makes the range empty instead of starting past its end.
        return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
    }
    for (int i = 1; i < count; ++i)
        out.push_back(utf8(wideArgs[i]));
    // The array and its strings are one allocation, freed once, after every argument has been
    // copied.
    LocalFree(wideArgs);
    return out;
}

bool isTerminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

void useBinaryStandardStreams()
{
    // Text still buffered is written out under the old mode, before translation is switched off.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

PathFacts pathFacts(const std::string& path)
{
    PathFacts facts;
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        // Device names (NUL, CON) have no attributes on some systems but open all the same.
        const HANDLE h = openHandle(path, 0, OPEN_EXISTING);
        // When this open succeeds, only `exists` is set: `regular` stays false and the identity
        // stays 0.
        if (h == INVALID_HANDLE_VALUE)
            return facts;
        facts.exists = true;
        CloseHandle(h);
        return facts;
    }
    facts.exists = true;
    facts.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // openHandle does not pass the flag Windows needs to open a directory, so directories return
    // without a volume and index.
    if (facts.directory)
        return facts;
    const HANDLE h = openHandle(path, 0, OPEN_EXISTING);
    // The file exists but cannot be queried: `regular` stays false, and a volume and index of 0
    // mean unknown, not a match with another such file.
    if (h == INVALID_HANDLE_VALUE)
        return facts;
    BY_HANDLE_FILE_INFORMATION info{};
    facts.regular = GetFileType(h) == FILE_TYPE_DISK;
    if (GetFileInformationByHandle(h, &info) != 0)
    {
        facts.volume = info.dwVolumeSerialNumber;
        facts.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
    return facts;
}

bool createNewFile(const std::string& path, std::string& reason)
{
    // CREATE_NEW tests and creates in one step, so no other process can slip a file in between.
    const HANDLE h = openHandle(path, GENERIC_WRITE, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE)
    {
        reason = reasonOf(GetLastError());
        return false;
    }
    CloseHandle(h);
    return true;
}

bool flushFile(const std::string& path, std::string& reason)
{
    // FlushFileBuffers requires a handle with write access, so a read-only file fails here.
    const HANDLE h = openHandle(path, GENERIC_WRITE, OPEN_EXISTING);
    const bool flushed = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
    // The error is read before CloseHandle, which could overwrite it.
    if (!flushed)
        reason = reasonOf(GetLastError());
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return flushed;
}

#else

namespace
{

// Meant for modes already known not to be regular: the last line catches whatever the tests above
// it do not name.
const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a directory, not a file";
    if (S_ISFIFO(mode))
        return "is a FIFO (named pipe), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a file";
    if (S_ISSOCK(mode))
        return "is a socket, not a file";
    return "is not a regular file";
}

} // namespace

std::FILE* openFile(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

bool removeFile(const std::string& path)
{
    // Only the name goes: a process that still has the file open keeps its data until it closes
    // it.
    return ::unlink(path.c_str()) == 0;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& reason)
{
    // The replacement is atomic, so `to` names either the old file or the new one. Across file
    // systems rename fails; nothing is copied.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    reason = std::strerror(errno);
    return false;
}

ReadableFile::~ReadableFile()
{
    close();
}

void ReadableFile::close()
{
    // 0 is a valid descriptor, so -1 marks the closed state.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool ReadableFile::open(const std::string& path, std::string& reason)
{
    close();
    // Non-blocking, so that merely opening a FIFO returns at once.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    // Only regular files are read: a FIFO or a device could block or never end, and a
    // directory has no bytes.
    struct stat info;
    // The query goes to the open descriptor, not the path, so the file checked is the file later
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        reason = kindOf(info.st_mode);
    else
    {
        bytes = uint64_t(std::max<off_t>(info.st_size, 0));
        return true;
    }
    close();
    return false;
}

size_t ReadableFile::readAt(uint64_t offset, void* data, size_t count)
{
    size_t got = 0;
    while (got < count)
    {
        const ssize_t n =
            ::pread(fd, static_cast<char*>(data) + got, count - got, off_t(offset + got));
        // A signal interrupted the call before any byte arrived; the same range is asked for
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of the file and a negative value an error; both return what has been read
        // so far.
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

void preferLargePages(void* data, size_t bytes)
{
    const auto pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the range shrinks inward to whole pages. With
    // 4096-byte pages, data at 0x1010 and 0x3000 bytes give 0x2000 to 0x4000, and neighbouring
    // memory is not touched.
    const uintptr_t first = (uintptr_t(data) + pageSize - 1) & ~(pageSize - 1);
    const uintptr_t last = (uintptr_t(data) + bytes) & ~(pageSize - 1);
    // A range without one whole page is skipped; otherwise the length could wrap around. The
    // result is ignored because a refused hint changes only speed.
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

bool isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) != 0;
}

// POSIX streams do no newline translation, so there is nothing to switch.
void useBinaryStandardStreams() {}

PathFacts pathFacts(const std::string& path)
{
    PathFacts facts;
    struct stat info;
    // stat follows symbolic links, so the facts are the target's and a dangling link counts as
    // absent. So does a path that cannot be reached for lack of permission.
    if (::stat(path.c_str(), &info) != 0)
        return facts;
    facts.exists = true;
    facts.directory = S_ISDIR(info.st_mode);
    facts.regular = S_ISREG(info.st_mode);
    // As Windows's attribute means it: nobody may write, whoever asks (root too).
    facts.readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    facts.volume = uint64_t(info.st_dev);
    facts.index = uint64_t(info.st_ino);
    return facts;
}

bool createNewFile(const std::string& path, std::string& reason)
{
    // O_EXCL with O_CREAT makes the test and the creation one step, and refuses even a dangling
    // symbolic link. The process's umask trims the 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool flushFile(const std::string& path, std::string& reason)
{
    // fsync accepts a read-only descriptor on Linux, so the file need not be writable, unlike in
    // the Windows form.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    // errno is that of whichever call failed, since fsync is skipped when the open fails; it is
    // read before close can change it.
    if (!synced)
        reason = std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return synced;
}

#endif

} // namespace velmora::os
