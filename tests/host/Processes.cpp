/*
 * Runs programs for the tests and makes sure they end. Exit tracking goes through `reap`, which
 * collects a child at most once; the waiting and signalling methods ask it first, so no signal
 * goes to a process already collected. `JackServer` builds on both halves: `runCommand` for short
 * shell queries, and a `ChildProcess` that holds the server. Constructors report failure through
 * `error_` instead of throwing it.
 */
#include "Processes.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmora::host
{

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::string& outputPath,
                           const std::string& errorPath)
{
    int pipeEnds[2];
    // Close-on-exec keeps the child from inheriting the write end. Holding it, the child would
    // never see its input end after `closeInput`. The copy that dup2 makes on standard input does
    // not carry the flag, so it survives the exec.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // These pointers borrow from `arguments`, which outlives the spawn call; the list must end
    // with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int result = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child reads. The write end is kept even when the spawn failed, and the destructor
    // closes it.
    close(pipeEnds[0]);
    input_ = pipeEnds[1];
    if (result != 0)
    {
        // posix_spawnp returns its error number, so `result` is used here and not errno. A `pid_`
        // of -1 makes the other methods treat the process as already ended.
        error_ = "cannot start " + arguments[0] + ": " + std::strerror(result);
        pid_ = -1;
    }
}

ChildProcess::~ChildProcess()
{
    stop();
    closeInput();
}

// True once there is nothing left to wait for, including a process that never started. `reaped_`
// latches because the system may give a collected pid to another process.
bool ChildProcess::reap(bool block)
{
    if (pid_ < 0 || reaped_)
        return true;
    // With WNOHANG, waitpid returns 0 while the child runs, which leaves `reaped_` false.
    const pid_t done = waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD))
        reaped_ = true;
    return reaped_;
}

bool ChildProcess::running()
{
    return !reap(false);
}

// Polls every 10 ms. The process is checked before the deadline, so even zero seconds gives one
// real check. A process ended by a signal yields -1 as its status.
bool ChildProcess::waitExit(double seconds, int* status)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reap(false))
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status != nullptr)
        *status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    return true;
}

void ChildProcess::closeInput()
{
    if (input_ >= 0)
        close(input_);
    input_ = -1;
}

void ChildProcess::requestStop()
{
    if (pid_ >= 0 && !reap(false))
        kill(pid_, SIGTERM);
}

void ChildProcess::stop()
{
    if (pid_ < 0 || reap(false))
        return;
    requestStop();
    if (waitExit(5.0))
        return;
    // SIGKILL cannot be caught or ignored, so the blocking wait that follows needs no time limit.
    kill(pid_, SIGKILL);
    reap(true);
}

// The command goes through the shell, and the appended redirection binds to its last part: in "a;
// b" only b's errors are captured. Output is read to its end before pclose, so a long listing
// cannot block on a full pipe.
CommandResult runCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

JackServer::JackServer(const std::string& logFolder, int periodFrames, int microsecondsPerCycle)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    // JACK keeps a machine-wide table of a few servers, and frees a dead server's entry only
    // when a server of the same name starts: names come from a small set, so that a server
    // that could not be stopped cleanly costs no entry for good. A name a running server
    // holds (another test's) is passed over.
    for (int slot = 0; slot < 4 && name_.empty(); ++slot)
    {
        const std::string name = "velmora-host-test-" + std::to_string(slot);
        const std::string check = runCommand("jack_wait --server '" + name + "' --check").output;
        // Any other answer counts as a name in use, and adds nothing to `error_`.
        if (check.find("not running") == std::string::npos)
            continue;
        // The short form of --name is broken in the packaged jackd; long forms throughout.
        auto process = std::make_unique<ChildProcess>(
            std::vector<std::string>{"jackd", "--no-realtime", "--sync", "--timeout", "10000",
                                     "--name", name, "-d", "dummy", "--rate", "48000", "--period",
                                     std::to_string(periodFrames), "--wait",
                                     std::to_string(microsecondsPerCycle)},
            logFolder + "/jackd.out", logFolder + "/jackd.err");
        if (!process->error().empty())
        {
            error_ = process->error() + " (scripts/setup.sh installs jackd2)";
            return;
        }
        const CommandResult wait =
            runCommand("jack_wait --server '" + name + "' --wait --timeout 10");
        // The server that answered must be ours, still running a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Another server could take the name between the check and the start. Then jack_wait
        // succeeds against that one while ours exits, which `running` reveals. A process not kept
        // is stopped by its destructor before the next slot is tried.
        if (wait.ok && process->running())
        {
            name_ = name;
            process_ = std::move(process);
        }
        else
        {
            error_ += "'" + name + "' did not come up: " + wait.output + "\n";
        }
    }
    if (name_.empty())
    {
        error_ = "no JACK server could be started:\n" + error_;
        return;
    }
    // Drops the messages of slots that failed before this one, so an empty error means a server is
    // up.
    error_.clear();
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackServer::~JackServer()
{
    stop();
}

void JackServer::stop()
{
    if (process_)
        process_->stop();
}

std::string JackServer::ports() const
{
    return runCommand("jack_lsp --server '" + name_ + "'").output;
}

bool JackServer::waitForPorts(const std::vector<std::string>& wanted, double seconds) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        // Newlines on both sides force whole-line matches: "system:capture_1" is not found in a
        // list holding only "system:capture_10". The added one lets the first line match too.
        const std::string listed = "\n" + ports();
        bool all = true;
        for (const std::string& port : wanted)
            all = all && listed.find("\n" + port + "\n") != std::string::npos;
        if (all)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace velmora::host
