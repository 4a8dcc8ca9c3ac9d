// Where velmora process writes: a finished output replaces what was there, and nothing the user
// already has is harmed on the way, whatever the output names and however the run ends.
#include "RunTool.hpp"
#include "ToolFixture.hpp"
#include "WavStream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>

namespace velmora::test
{
namespace
{

// Each value names one arrangement of the disk. OutputOfEveryKind switches on it twice, once to
// build the arrangement before the run and once to check what is left after it, so a new value
// needs a branch in both switches and a row in kOutputCases.
enum class Output
{
    NewFile,
    ExistingFile,
    ReadOnlyFile,
    LinkToFile,
    LinkIntoAnotherFolder,
    DanglingLink,
    Fifo,
    Directory,
    Device,
    TheInput,
    HardLinkToInput,
    LinkToInput,
    MissingFolder,
    InputFailsMidRender,
};

// One row of the table: status is the exit status the tool must return, and says is a part of its
// output, matched as a substring.
struct OutputCase
{
    const char* name;
    Output output;
    int status;
    const char* says; // in what the tool printed
};

// The rows share one input file, so a case that damaged it would fail in the later rows too. The
// input lasts 1.0 s at 48000 Hz, hence the 48000 frames of the successful runs.
const OutputCase kOutputCases[] = {
    {"a new file", Output::NewFile, 0, "rendered 48000 frames"},
    {"an existing file, whose mode stays", Output::ExistingFile, 0, "rendered 48000 frames"},
    {"a read-only file", Output::ReadOnlyFile, 1, "is read-only (mode 0444)"},
    {"a link to a file", Output::LinkToFile, 0, "rendered 48000 frames"},
    {"a link into another folder", Output::LinkIntoAnotherFolder, 0, "rendered 48000 frames"},
    {"a link to a missing file", Output::DanglingLink, 0, "rendered 48000 frames"},
    {"a FIFO", Output::Fifo, 1, "is a FIFO (named pipe), not a regular file"},
    {"a directory", Output::Directory, 1, "is a directory, not a regular file"},
    {"a device", Output::Device, 1, "is a device, not a regular file"},
    {"the input itself", Output::TheInput, 1, "is the input file"},
    {"a hard link to the input", Output::HardLinkToInput, 1, "is the input file"},
    {"a link to the input", Output::LinkToInput, 1, "is the input file"},
    {"a folder that does not exist", Output::MissingFolder, 1, "cannot create a file next to"},
    {"an input refused half-way", Output::InputFailsMidRender, 1,
     "El WAV contiene valores invalidos o nivel extremo."},
};

// The frames of a WAV file the tool wrote; 0 when it is not one.
uint64_t wavFrames(const std::string& file)
{
    try
    {
        return WavStream(file, kUnlimitedWav).frames();
    }
    catch (const WavError&)
    {
        // Turning the exception into a count lets the caller's EXPECT_EQ report a damaged output
        // as 0 frames and go on to the next case.
        return 0;
    }
}

// A path that cannot be examined gives 0, for which S_ISLNK, S_ISFIFO and the other type tests are
// false, so a vanished file fails its check. With followLinks false the link itself is examined
// instead of its target.
mode_t modeOf(const std::string& file, bool followLinks = true)
{
    struct stat info
    {
    };
    if ((followLinks ? stat(file.c_str(), &info) : lstat(file.c_str(), &info)) != 0)
        return 0;
    return info.st_mode;
}

std::string linkText(const std::string& link)
{
    char text[4096];
    const ssize_t n = readlink(link.c_str(), text, sizeof text);
    // readlink adds no terminating null, so the string is built from the returned length.
    return n < 0 ? "" : std::string(text, size_t(n));
}

TEST_F(ToolFiles, OutputOfEveryKind)
{
    const std::string in = writeMix("in.wav", 1.0, 48000, 2);
    const std::string inBytes = fileBytes(in);
    // Two seconds of a quiet tone and then a value no WAV may hold.
    std::vector<float> failing(2 * 96000 + 2, 0.01f);
    // The vector holds 96001 stereo frames, and the last value is the right channel of frame
    // 96000, exactly 2 s in. Valid audio therefore precedes the value that ends the render.
    failing.back() = std::nanf("");
    const std::string failingIn = writeSamples("failing.wav", 48000, 2, failing);
    const std::string old = "what the user had before";
    // umask can only be read by setting it, so the old mask is put back at once. It is needed
    // later to work out the mode of a new file.
    const mode_t mask = umask(0);
    umask(mask);

    for (size_t i = 0; i < std::size(kOutputCases); ++i)
    {
        const OutputCase& c = kOutputCases[i];
        SCOPED_TRACE(c.name);
        // A folder per case keeps the search for leftovers from seeing files of another case.
        const std::string folder = path("case" + std::to_string(i));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::string out = folder + "/out.wav";
        std::string input = in;
        // This differs from out only for the links whose target should receive the render.
        std::string written = out; // the file the output should land in
        switch (c.output)
        {
        case Output::NewFile:
            break;
        case Output::ExistingFile:
            // The temporary stream is closed at the end of this statement, so the old bytes are in
            // the file before the mode changes and the tool starts.
            std::ofstream(out) << old;
            // With the common mask 022 a newly created file would get 0644, so 0640 shows whether
            // the old mode was carried over.
            chmod(out.c_str(), 0640);
            break;
        case Output::ReadOnlyFile:
            std::ofstream(out) << old;
            chmod(out.c_str(), 0444);
            break;
        case Output::LinkToFile:
            std::ofstream(folder + "/real.wav") << old;
            // A relative target is resolved from the folder of the link, not from the working
            // directory of the test.
            ASSERT_EQ(symlink("real.wav", out.c_str()), 0);
            written = folder + "/real.wav";
            break;
        case Output::LinkIntoAnotherFolder:
            ASSERT_EQ(mkdir((folder + "/other").c_str(), 0755), 0);
            std::ofstream(folder + "/other/real.wav") << old;
            ASSERT_EQ(symlink("other/real.wav", out.c_str()), 0);
            written = folder + "/other/real.wav";
            break;
        case Output::DanglingLink:
            ASSERT_EQ(symlink("made.wav", out.c_str()), 0);
            written = folder + "/made.wav";
            break;
        case Output::Fifo:
            ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
            break;
        case Output::Directory:
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            break;
        case Output::Device:
            // The null device's numbers: harmless even if something did write to it.
            if (mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            {
                std::printf("skipped: this user may not create a device node\n");
                // Inside the switch, continue still belongs to the for loop, so only this case is
                // skipped and the later rows run.
                continue;
            }
            break;
        case Output::TheInput:
            out = in;
            break;
        case Output::HardLinkToInput:
            // The two names share one inode but differ as text, so comparing paths would not
            // reveal that the output is the input.
            ASSERT_EQ(link(in.c_str(), out.c_str()), 0);
            break;
        case Output::LinkToInput:
            ASSERT_EQ(symlink(in.c_str(), out.c_str()), 0);
            break;
        case Output::MissingFolder:
            out = folder + "/no/such/folder/out.wav";
            break;
        case Output::InputFailsMidRender:
            std::ofstream(out) << old;
            // The old output is in place and the input is swapped for the one with the NaN, so the
            // run fails after the render has started.
            input = failingIn;
            break;
        }

        // A FIFO opened for writing would block: the time limit turns that into a failure.
        const ToolResult r = runShell("timeout 60 " + std::string(VELMORA_TOOL) + " process '" +
                                      input + "' '" + out + "' 2>&1");
        // timeout exits with 124 when its limit runs out, which matches no row of the table.
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(leftovers(folder).empty()) << leftovers(folder).front();
        EXPECT_EQ(fileBytes(in), inBytes) << "the input changed";

        switch (c.output)
        {
        case Output::NewFile:
            EXPECT_EQ(wavFrames(out), 48000u);
            // A new file gets the usual 0666 less the mask: with 022 that is 0644.
            EXPECT_EQ(modeOf(out) & 0777, 0666 & ~mask);
            break;
        case Output::ExistingFile:
            EXPECT_EQ(wavFrames(out), 48000u);
            EXPECT_EQ(modeOf(out) & 0777, 0640u);
            break;
        case Output::ReadOnlyFile:
        case Output::InputFailsMidRender:
            // Refused at the start or stopped half-way, the run must leave the old bytes as they
            // were.
            EXPECT_EQ(fileBytes(out), old);
            break;
        case Output::LinkToFile:
        case Output::DanglingLink:
        case Output::LinkIntoAnotherFolder:
            // lstat is needed here: following the link would report the regular file behind it
            // even if the link were intact.
            EXPECT_TRUE(S_ISLNK(modeOf(out, false))) << "the link became a file";
            EXPECT_EQ(wavFrames(written), 48000u);
            // The target's own folder is searched as well; for the link into another folder that
            // is folder/other.
            EXPECT_TRUE(leftovers(written.substr(0, written.rfind('/'))).empty());
            break;
        case Output::Fifo:
            EXPECT_TRUE(S_ISFIFO(modeOf(out, false)));
            break;
        case Output::Directory:
            EXPECT_TRUE(S_ISDIR(modeOf(out, false)));
            EXPECT_TRUE(names(out).empty());
            break;
        case Output::Device:
            EXPECT_TRUE(S_ISCHR(modeOf(out, false)));
            break;
        // These cases rest on the checks made after every run: status, message, no leftovers and
        // unchanged input bytes.
        case Output::TheInput:
        case Output::HardLinkToInput:
        case Output::MissingFolder:
            break;
        case Output::LinkToInput:
            EXPECT_EQ(linkText(out), in);
            break;
        }
    }
}

// Starts the tool with the signals under test at their default action, as from a shell, and
// its output thrown away.
pid_t startTool(const std::vector<std::string>& arguments)
{
    // argv holds pointers into these strings, so the vector must be complete before they are taken
    // and must live until posix_spawn returns.
    std::vector<std::string> all = {VELMORA_TOOL};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec. Without this reset, a test run started with SIGINT
    // ignored would hand that on to the tool, and the interrupt would do nothing.
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask of blocked signals is inherited too; an empty one makes sure the signal is
    // delivered.
    posix_spawnattr_setsigmask(&attributes, &none);
    // The two sets above take effect only when their flags are given.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. The caller recognises a failed
    // start by a pid that is not positive.
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

TEST_F(ToolFiles, InterruptedRenderLeavesTheOldOutputAndNoTemporaryFile)
{
    // Long enough, at one frame per block, that the render is surely still running when the
    // signal comes: about a second and a half of work here.
    const std::string in = writeMix("long.wav", 60.0, 48000, 2);
    const std::string out = path("out.wav");
    const std::string old = "the previous render";
    for (const int signalNumber : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(strsignal(signalNumber));
        // The old output is written anew for each signal, so the second round does not depend on
        // what the first left.
        std::ofstream(out) << old;
        const pid_t pid = startTool(
            {"process", in, out, "--block", "1", "--set", "glue=50", "--set", "depth=50"});
        ASSERT_GT(pid, 0);

        // Wait until a good part of the output is on its way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < deadline)
        {
            for (const std::string& name : leftovers())
            {
                struct stat info
                {
                };
                // stat may fail if the file goes away after it was listed; that counts as not
                // writing yet. More than 1 MiB is asked for, so a file that was merely created or
                // holds just a header does not pass.
                writing |= stat(path(name).c_str(), &info) == 0 && info.st_size > (1 << 20);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int status = 0;
        ASSERT_TRUE(writing) << "the render never got going";
        // With WNOHANG, 0 means the child is still running. Had it finished, the signal would test
        // nothing.
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the render ended before the signal";

        kill(pid, signalNumber);
        // Waiting for the end comes before the file checks, as the tool may still be removing its
        // temporary file after kill returns.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A tool that caught the signal, tidied up and called exit would not satisfy WIFSIGNALED.
        // Ending by the signal lets a calling shell see that the run was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber)
            << "the tool should end by the signal itself, status " << status;
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        EXPECT_EQ(fileBytes(out), old);
    }
}

} // namespace
} // namespace velmora::test
