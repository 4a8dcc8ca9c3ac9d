// What every host test needs besides a plug-in format: the module handle, clean-up on every way
// out, a temporary folder, the test signal, float WAV files and the settings a host gives the
// plug-in, in the form the command-line host takes them too.
#pragma once

#include "Parameters.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::host
{

// Owns one loaded module for the length of a test; everything the module handed out must be
// released before it goes.
class Module
{
public:
#ifdef _WIN32
    explicit Module(const char* path) : handle_(LoadLibraryA(path))
    {
        if (handle_ == nullptr)
            error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
    }
    ~Module()
    {
        if (handle_ != nullptr)
            FreeLibrary(static_cast<HMODULE>(handle_));
    }
    void* symbol(const char* name) const
    {
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    }
#else
    explicit Module(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            error_ = dlerror();
    }
    ~Module()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    void* symbol(const char* name) const { return dlsym(handle_, name); }
#endif
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    void* handle() const { return handle_; }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Runs a release step on every way out of a scope, early assertion returns included.
template <typename F> class Cleanup
{
public:
    explicit Cleanup(F f) : f_(std::move(f)) {}
    ~Cleanup() { f_(); }
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

private:
    F f_;
};
template <typename F> Cleanup(F) -> Cleanup<F>;

// A fresh folder under the system's temporary folder (/tmp on Linux), removed with everything in it when the test ends.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

constexpr uint32_t kSampleRate = 48000;

// Two separate channels, as hosts hand them to a plug-in.
struct StereoBuffer
{
    std::vector<float> left, right;

    size_t frames() const { return left.size(); }
    bool operator==(const StereoBuffer& other) const
    {
        return left == other.left && right == other.right;
    }
};

// A few seconds that exercise the whole chain the way a mix does: kick and bass under a voice
// with vibrato and a ringing resonance near 2.5 kHz, bursts of sibilant hiss, a noise floor that
// differs between the sides, and peaks close to full scale. The first frame is loud on both
// sides, so that a recording can be aligned on it. Deterministic for a given length.
StereoBuffer makeMixSignal(size_t frames);

// 32-bit float WAV files, stereo at kSampleRate.
void writeStereoWav(const std::string& path, const StereoBuffer& audio);
StereoBuffer readStereoWav(const std::string& path);

// The largest absolute sample difference over both channels, and where it is.
struct Difference
{
    double maximum = 0.0;
    size_t frame = 0;
    size_t differingSamples = 0;
};
Difference compareAudio(const StereoBuffer& a, const StereoBuffer& b);

// One input parameter as a host sets it: the symbol and the value in the host's 0..1 range.
struct Setting
{
    const char* symbol;
    double normalized;
};

// The plug-in value a host's 0..1 value stands for, computed as the framework's wrappers do
// (double arithmetic, stored as a float; switches snap to an end, integers round). The VST3
// test checks that the binary agrees.
float plainValue(uint32_t index, double normalized);

// The index of an input parameter's symbol; fails the calling test when there is none.
uint32_t inputIndex(const char* symbol);

// Arguments that make `velmora process` start from the same settings: an optional program,
// then each setting as --set with all the digits a float needs.
std::string toolArguments(const char* program, const std::vector<std::pair<uint32_t, float>>& set);

// The framework saves a state as key and value strings, each ended by a zero byte; `entry` is
// one such pair as it appears in the saved bytes.
std::string stateEntry(const std::string& key, const std::string& value);
// A saved state with one state key's empty value replaced, as a project saved after an editor
// had set that key would hold it; fails the calling test when the key is not there.
std::string withStateValue(std::string state, const std::string& key, const std::string& value);

// A saved state with one state key moved to the end of the states and given a value. Keys are
// applied in the order the state holds them, and setting the reference (even to nothing) stops
// a live analysis: a request to analyse must come after it to last.
std::string withStateValueLast(std::string state, const std::string& key, const std::string& value);

// Runs `velmora process IN OUT --block 512 ARGUMENTS` and reads what it rendered; fails the
// calling test (and returns an empty buffer) when the tool does. Linux only: under Wine the test
// command compares the renders itself.
StereoBuffer renderWithTool(const TemporaryFolder& folder, const StereoBuffer& input,
                            const std::string& arguments);

// Host block sizes that every render walks through in turn: the extremes a host may use (a
// single frame, 4096) and odd sizes in between, so that the host's block boundaries are not the
// tool's (it plays 512 frames at a time).
extern const std::vector<uint32_t> kHostBlockSizes;

// Frames that make up the block that starts at `start`: the next size from the list, cut at the
// end of the signal.
uint32_t blockAt(size_t blockIndex, size_t start, size_t totalFrames);

// The index and first frame of the first block that starts at or after `frame`.
struct BlockStart
{
    size_t index;
    size_t frame;
};
BlockStart blockStartingAtOrAfter(size_t frame, size_t totalFrames);

// Settings that put every stage of the chain to work on the test signal, as a host's 0..1
// values; `match` on, `mix` below 100 %.
extern const std::vector<Setting> kStageSettings;

// `base` with the values of `changes` in place of its own, and the settings it lacks added.
std::vector<Setting> withSettings(std::vector<Setting> base, const std::vector<Setting>& changes);

// The peak of a block over both channels in dB, floored at the meters' floor: what the plug-in
// reports as in_peak for its input and out_peak for its output.
double blockPeakDb(const StereoBuffer& audio, size_t start, uint32_t frames);

// Checks a render in which bypass took effect at `onFrame` and was released at `offFrame`
// against the same render without bypass (`processed`), both from `input`: identical before;
// then the processed part fades out with the 5 ms time constant until the output is exactly the
// input; after release it fades back in with the same constant until the output is exactly the
// processed render again, since the chain kept running underneath.
void expectBypassFades(const StereoBuffer& input, const StereoBuffer& processed,
                       const StereoBuffer& bypassed, size_t onFrame, size_t offFrame);

} // namespace velmora::host
