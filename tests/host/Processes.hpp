// Programs a test starts and must stop again whatever way it ends: a child process owned by an
// object, and a private JACK server on the dummy driver for hosts that need one.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::host
{

// A program started with posix_spawn. Standard output and error go to files; standard input
// is a pipe that stays open until `closeInput` (some programs end at the end of their input).
// The destructor stops the process: SIGTERM, then SIGKILL if it has not gone after a few
// seconds.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::string& outputPath,
                 const std::string& errorPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Empty when the process started; why not otherwise.
    const std::string& error() const { return error_; }
    bool running();
    // Waits up to `seconds` for the process to end by itself; false when it is still running.
    bool waitExit(double seconds, int* status = nullptr);
    void closeInput();
    // SIGTERM, without waiting: several processes can then end at once.
    void requestStop();
    // SIGTERM, a grace period, then SIGKILL; returns once the process is gone.
    void stop();

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string error_;
};

// Everything a command printed, and whether it succeeded.
struct CommandResult
{
    bool ok = false;
    std::string output;
};
CommandResult runCommand(const std::string& command);

// A JACK server of the test's own: a name no running server has, the dummy driver at 48 kHz, no
// real-time scheduling, synchronous so that no client's cycle is dropped however loaded the machine
// is. Clients started afterwards by this process find it through JACK_DEFAULT_SERVER, and none may
// start a server of its own. Stopped when the object goes, or by `stop`. A synchronous server
// and a client that leaves can wait on each other; stopping the server first, while its
// clients still run, does not.
class JackServer
{
public:
    JackServer(const std::string& logFolder, int periodFrames, int microsecondsPerCycle);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    void stop();
    // The server's ports, one per line.
    std::string ports() const;
    // Waits until every named port exists; false after `seconds`.
    bool waitForPorts(const std::vector<std::string>& ports, double seconds) const;

private:
    std::string name_;
    std::string error_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace velmora::host
