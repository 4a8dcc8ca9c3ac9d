#include "OutputFile.hpp"

#include "Options.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include "Os.hpp"

#include <random>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::tool
{

#ifdef _WIN32

// Windows: the same promise on the system's own terms. There are no permission bits to read,
// only the read-only attribute; links are not followed (they are rare there, and replacing the
// name given is what Windows programs do); the C runtime delivers Ctrl-C, Ctrl-Break and
// termination as signals, on a thread of their own.

namespace
{

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGBREAK};
constexpr int kTemporaryNameTries = 100;

char gPendingPath[4096];
volatile sig_atomic_t gPending = 0;

extern "C" void removePendingAndReraise(int signalNumber)
{
    if (gPending != 0)
        os::removeFile(gPendingPath);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (const int signalNumber : kCleanupSignals)
        if (std::signal(signalNumber, removePendingAndReraise) == SIG_IGN)
            std::signal(signalNumber, SIG_IGN);
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

} // namespace

OutputFile::OutputFile(const std::string& path, const std::vector<std::string>& inputs)
    : given(path), target(path)
{
    if (path.empty())
        throw CommandError("the output needs a file name");
    const std::string shown = quoted(path);

    const os::PathFacts existing = os::pathFacts(target);
    if (existing.exists)
    {
        if (existing.directory || !existing.regular)
            throw CommandError(shown + " is " +
                               (existing.directory ? "a directory" : "a device or a pipe") +
                               ", not a regular file; refusing to write the output over it");
        if (existing.readOnly)
            throw CommandError(shown + " is read-only; refusing to replace it");
        for (const std::string& input : inputs)
        {
            const os::PathFacts source = os::pathFacts(input);
            if (source.exists && source.volume == existing.volume &&
                source.index == existing.index)
                throw CommandError(shown + " is the input file " + quoted(input) +
                                   "; write the output to another file");
        }
    }

    if (target.size() + 12 >= sizeof gPendingPath)
        throw CommandError(shown + ": the path is too long");
    installHandlers();
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::string reason;
    for (int attempt = 0; attempt < kTemporaryNameTries && temporary.empty(); ++attempt)
    {
        std::string candidate = target + ".tmp-";
        for (int i = 0; i < 6; ++i)
            candidate += kLetters[entropy() % (sizeof kLetters - 1)];
        if (os::createNewFile(candidate, reason))
            temporary = candidate;
        else if (reason != "File exists")
            break;
    }
    if (temporary.empty())
        throw CommandError("cannot create a file next to " + quoted(target) + ": " + reason);
    std::memcpy(gPendingPath, temporary.c_str(), temporary.size() + 1);
    gPending = 1;
}

OutputFile::~OutputFile()
{
    if (committed)
        return;
    gPending = 0;
    os::removeFile(temporary);
}

void OutputFile::commit()
{
    std::string reason;
    if (!os::flushFile(temporary, reason))
        throw CommandError("cannot flush the output to " + quoted(target) + ": " + reason);
    // std::rename refuses an existing target on Windows; this replaces it in one step.
    if (!os::replaceFile(temporary, target, reason))
        throw CommandError("cannot rename the output to " + quoted(target) + ": " + reason);
    committed = true;
    gPending = 0;
}

#else

namespace
{

// The limit Linux puts on the links followed while resolving one path.
constexpr int kMaxLinkHops = 40;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler removes. Written only with the cleanup signals blocked, so the
// handler never sees a half-written path.
char gPendingPath[4096];
volatile sig_atomic_t gPending = 0;

extern "C" void removePendingAndReraise(int signalNumber)
{
    if (gPending != 0)
        ::unlink(gPendingPath);
    // SA_RESETHAND restored the default action on entry; the signal raised here stays blocked
    // until the handler returns and then ends the process as it would have without a handler.
    ::raise(signalNumber);
}

void installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (const int signalNumber : kCleanupSignals)
    {
        struct sigaction previous
        {
        };
        // A signal ignored at start (nohup, a background job) stays ignored: it cannot end the
        // process, so there is nothing to clean up for it.
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = removePendingAndReraise;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

// Blocks the cleanup signals for its lifetime.
class SignalsBlocked
{
public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signalNumber : kCleanupSignals)
            sigaddset(&set, signalNumber);
        ::sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous;
};

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// The path with every symbolic link along its last component followed. A link that names a
// missing file resolves to that file, which the output then creates.
std::string followLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop)
    {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string linked(size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), linked.data(), linked.size());
        if (length < 0)
            throw CommandError("cannot read the link " + quoted(current) + ": " +
                               std::strerror(errno));
        linked.resize(size_t(length));
        if (!linked.empty() && linked.front() != '/')
        {
            const size_t slash = current.rfind('/');
            linked = (slash == std::string::npos ? "" : current.substr(0, slash + 1)) + linked;
        }
        current = linked;
    }
    throw CommandError(quoted(path) + ": too many levels of symbolic links");
}

const char* nonRegularKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

bool inGroup(gid_t group)
{
    if (group == ::getegid())
        return true;
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] == group)
            return true;
    return false;
}

// The permission bits of the class this user falls in: owner, group or others.
bool bitsAllowWriting(const struct stat& info)
{
    if (info.st_uid == ::geteuid())
        return (info.st_mode & S_IWUSR) != 0;
    if (inGroup(info.st_gid))
        return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

} // namespace

OutputFile::OutputFile(const std::string& path, const std::vector<std::string>& inputs)
    : given(path)
{
    if (path.empty())
        throw CommandError("the output needs a file name");
    target = followLinks(path);
    const std::string shown =
        quoted(path) + (target == path ? "" : " (a link to " + quoted(target) + ")");

    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists)
    {
        if (!S_ISREG(existing.st_mode))
            throw CommandError(shown + " is " + nonRegularKind(existing.st_mode) +
                               ", not a regular file; refusing to write the output over it");
        if (!bitsAllowWriting(existing))
        {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(existing.st_mode & 07777));
            throw CommandError(shown + " is read-only (mode " + mode + "); refusing to replace it");
        }
        for (const std::string& input : inputs)
        {
            struct stat source;
            if (::stat(input.c_str(), &source) == 0 && source.st_dev == existing.st_dev &&
                source.st_ino == existing.st_ino)
                throw CommandError(shown + " is the input file " + quoted(input) +
                                   "; write the output to another file");
        }
    }

    std::string pattern = target + ".tmp-XXXXXX";
    if (pattern.size() >= sizeof gPendingPath)
        throw CommandError(shown + ": the path is too long");
    installHandlers();
    {
        // Created and recorded for the handler as one step, so no signal falls between.
        const SignalsBlocked blocked;
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw CommandError("cannot create a file next to " + quoted(target) + ": " +
                               std::strerror(errno));
        std::memcpy(gPendingPath, pattern.c_str(), pattern.size() + 1);
        gPending = 1;
        temporary = pattern;
        // mkstemp creates the file for its owner only. A replaced file keeps its mode (and its
        // owner, where this user may give it); a new one gets the usual permissions.
        if (exists)
        {
            ::fchmod(fd, existing.st_mode & 07777);
            // Only a privileged user may give a file away; anyone else becomes its owner.
            if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
                errno = 0;
        }
        else
        {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
        ::close(fd);
    }
}

OutputFile::~OutputFile()
{
    if (committed)
        return;
    const SignalsBlocked blocked;
    ::unlink(temporary.c_str());
    gPending = 0;
}

void OutputFile::commit()
{
    // The data reaches the disk before the name does, so a crash leaves the old file or the
    // new one, never a name on an empty file.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        throw CommandError("cannot flush the output to " + quoted(target) + ": " +
                           std::strerror(errno));
    const SignalsBlocked blocked;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw CommandError("cannot rename the output to " + quoted(target) + ": " +
                           std::strerror(errno));
    committed = true;
    gPending = 0;
}

#endif

} // namespace velmora::tool
