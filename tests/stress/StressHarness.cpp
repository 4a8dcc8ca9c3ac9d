// A hostile host: the plug-in driven from four threads at once with random block sizes, rates,
// garbage audio, garbage parameter values and states, damaged reference files, and the editor's
// workflow clicking at random; plug-ins destroyed while their worker imports a reference.
//
// Checks: every output sample finite and within the chain's reach, meters finite, snapshots
// consistent and never running backwards within one analysis, no allocation and no lock on the
// audio thread, no crash, no hang (a watchdog), no leak (LeakSanitizer in the sanitizer build).
// A failure prints the seed; `--seed N` replays it.
#include "EditorWorkflow.hpp"
#include "PluginHost.hpp"
#include "WavWriter.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <mutex>
#include <new>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora;
using velmora::tool::PluginHost;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------------------------------------
// What the audio thread must never do, counted while it runs the plug-in.

namespace
{
// Set by the audio thread around run and by the self-test around its probes. Being per thread, it
// leaves out what the worker, the editor and the other threads allocate or lock at the same
// moment.
thread_local bool tInAudio = false;
// Totals over all rounds. They are judged once, in main, after the audio threads have been joined.
std::atomic<uint64_t> gAudioAllocations{0};
std::atomic<uint64_t> gAudioLocks{0};

// Common body of the plain operator new forms. malloc may return null for size 0, while operator
// new must return a real pointer, so 0 is raised to 1 byte.
void* countedAlloc(size_t size)
{
    if (tInAudio)
        gAudioAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 100
// bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
void* countedAlignedAlloc(size_t size, std::align_val_t align)
{
    if (tInAudio)
        gAudioAllocations.fetch_add(1, std::memory_order_relaxed);
    const size_t a = static_cast<size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The operators are replaced as a full set: plain, array, nothrow and aligned forms end in the two
// counting functions, so an allocation cannot get past the counter by using a rarer form.
void* operator new(size_t size) { return countedAlloc(size); }
void* operator new[](size_t size) { return countedAlloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // The counting function throws when memory runs out, and an exception leaving a noexcept
    // function would end the program, so it becomes a null result here.
    try
    {
        return countedAlloc(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void* operator new(size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](size_t size, std::align_val_t align)
{
    return countedAlignedAlloc(size, align);
}
// Every form of delete is plain free, which accepts blocks from both malloc and aligned_alloc. The
// size and alignment arguments are not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

// ThreadSanitizer intercepts the mutex functions itself; elsewhere every lock passes here.
#if !defined(__SANITIZE_THREAD__)
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using LockFunction = int (*)(pthread_mutex_t*);
    // Looked up on the first lock, which may come before main. The atomic is constant-initialised,
    // so no hidden guard is taken on entry. Two threads that get here together both look the
    // function up and store the same pointer, which is why relaxed order is enough.
    static std::atomic<LockFunction> real{nullptr};
    LockFunction lock = real.load(std::memory_order_relaxed);
    if (lock == nullptr)
    {
        lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(lock, std::memory_order_relaxed);
    }
    if (tInAudio)
        gAudioLocks.fetch_add(1, std::memory_order_relaxed);
    return lock(mutex);
}
constexpr bool kCountsLocks = true;
#else
// The self-test must then skip its lock probe, and the closing figures say that locks were not
// counted instead of showing a zero.
constexpr bool kCountsLocks = false;
#endif

namespace
{

// ------------------------------------------------------------------------------------------------
// Options, failures and figures.

struct Options
{
    // Replaced by the clock in parseOptions unless the command line names a seed.
    uint64_t seed = 0;
    double audioMinutes = 10.0; // simulated audio over all rounds
    // The audio minutes are shared out among the rounds, so more rounds mean more plug-in
    // lifetimes and not more audio.
    int rounds = 4;
    int watchdogSeconds = 120; // without progress
};

// A copy of the chosen seed for fail, which is called from many threads and has no options at
// hand.
std::atomic<uint64_t> gSeed{0};
// Raised once per audio block. The watchdog takes any change as a sign of life.
std::atomic<uint64_t> gProgress{0};
std::mutex gFailureMutex;
// Atomic because the loops over segments and rounds read it without the mutex in order to stop
// early.
std::atomic<int> gFailures{0};

// Can be called from any thread; the mutex is held while a message is printed. Every failure is
// counted, but only the first 20 are printed, so one broken rule hit in each block does not flood
// the output. A count above zero ends the round at its next segment and makes main return 1.
void fail(const std::string& what)
{
    std::lock_guard<std::mutex> lock(gFailureMutex);
    if (gFailures.fetch_add(1) < 20)
        std::fprintf(stderr, "FAIL (seed %llu): %s\n",
                     static_cast<unsigned long long>(gSeed.load()), what.c_str());
}

// Totals for the closing report, raised by several threads at once and hence atomic. They decide
// nothing; they show how much a run has covered.
struct Figures
{
    std::atomic<uint64_t> audioFrames{0};
    std::atomic<double> audioSeconds{0.0};
    std::atomic<uint64_t> runCalls{0};
    std::atomic<uint64_t> parameterCalls{0};
    std::atomic<uint64_t> programCalls{0};
    std::atomic<uint64_t> statesSent{0};
    std::atomic<uint64_t> filesTried{0};
    std::atomic<uint64_t> accessCalls{0};
    std::atomic<uint64_t> editorEvents{0};
    std::atomic<uint64_t> rateChanges{0};
    std::atomic<uint64_t> instances{0};
    std::atomic<uint64_t> destroyedMidImport{0};
    std::atomic<uint64_t> snapshotsChecked{0};
};
Figures gFigures;

// Adds to an atomic double with a compare-and-swap loop. When another thread got in first, the
// exchange fails and loads the newer total into current, so the next try adds to that and no share
// is lost.
void addSeconds(double seconds)
{
    double current = gFigures.audioSeconds.load();
    while (!gFigures.audioSeconds.compare_exchange_weak(current, current + seconds))
    {
    }
}

// ------------------------------------------------------------------------------------------------
// Reference files of every kind a user can point at.

struct ReferenceFiles
{
    // The directory owns every file made here. main keeps the object alive across all rounds, and
    // the destructor removes the directory as a whole.
    std::string dir;
    std::vector<std::string> paths; // valid, short, silent, corrupt, truncated, directory, FIFO,
                                     // missing, a device
    std::string longValid;           // long enough to be mid-import when the plug-in dies

    ReferenceFiles()
    {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/velmora-stress-XXXXXX";
        dir = mkdtemp(pattern);
        // Writes interleaved samples with a different pitch in each channel, 220 Hz and then 520
        // Hz, so a stereo file has two unlike sides.
        const auto tone = [&](const std::string& name, double seconds, uint32_t rate,
                              uint32_t channels, double amplitude) {
            const size_t frames = static_cast<size_t>(seconds * rate);
            std::vector<float> samples(frames * channels);
            for (size_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c)
                    samples[i * channels + c] = static_cast<float>(
                        amplitude * std::sin(2 * M_PI * (220.0 + 300.0 * c) * i / rate));
            const std::string path = dir + "/" + name;
            tool::writeFloatWav(path, rate, channels, samples.data(), frames);
            return path;
        };
        // 60 s at 96000 Hz is 5.76 million stereo frames, so that the import is still busy when
        // the round destroys the plug-in.
        longValid = tone("long.wav", 60.0, 96000, 2, 0.4);
        paths.push_back(tone("valid.wav", 8.0, 44100, 2, 0.4));
        paths.push_back(tone("mono.wav", 7.0, 48000, 1, 0.3));
        paths.push_back(tone("short.wav", 0.2, 16000, 2, 0.4));
        paths.push_back(tone("silent.wav", 6.5, 48000, 2, 0.0));

        const std::string corrupt = dir + "/corrupt.wav";
        FILE* f = std::fopen(corrupt.c_str(), "wb");
        // The header announces a format chunk of 0x7fffffff bytes, but only 200 follow. An
        // importer that believed the size would allocate or read far too much.
        std::fwrite("RIFF\x10\x00\x00\x00WAVEfmt \xff\xff\xff\x7f", 1, 20, f);
        for (int i = 0; i < 200; ++i)
            std::fputc((i * 37) & 0xff, f);
        std::fclose(f);
        paths.push_back(corrupt);

        // A valid file cut in the middle of its data chunk.
        const std::string cut = dir + "/truncated.wav";
        // paths[0] is valid.wav and must stay first in the list. It holds 352800 stereo frames, so
        // the first 100000 bytes end well inside its samples.
        std::system(("head -c 100000 '" + paths[0] + "' > '" + cut + "'").c_str());
        paths.push_back(cut);

        paths.push_back(dir);
        const std::string fifo = dir + "/fifo.wav";
        // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would never
        // return, and the worker would hang with it.
        mkfifo(fifo.c_str(), 0600);
        paths.push_back(fifo);
        paths.push_back(dir + "/missing.wav");
        // A device that never reaches its end: an import that reads until the end of the file
        // would go on for ever.
        paths.push_back("/dev/zero");
        paths.push_back(longValid);
    }

    ~ReferenceFiles() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// ------------------------------------------------------------------------------------------------
// Checks.

bool finite(float x) { return std::isfinite(x); }

// Beyond any combination of gains the chain can apply to a clean input limited to +-32.
constexpr float kOutputBound = 20000.0f;

// Tests one snapshot for rules that hold whatever the audio was. A copy torn between two updates
// can break them, so the callers check snapshots while the worker runs. A bad snapshot gives one
// failure, which names the last rule it broke and prints the fields most useful for finding the
// cause.
void checkSnapshot(const AnalysisSnapshot& s, const char* which)
{
    gFigures.snapshotsChecked.fetch_add(1, std::memory_order_relaxed);
    std::string why;
    const float fields[] = {s.seconds,   s.rmsDbfs,     s.integratedLufs, s.samplePeakDbfs,
                            s.crestDb,   s.correlation, s.balanceDb,      s.resonanceHz,
                            s.resonanceDb, s.lowShare,  s.highShare,      s.sampleRate};
    for (const float f : fields)
        if (!finite(f))
            why = "a non-finite field";
    for (const float band : s.bandDb)
        if (!finite(band))
            why = "a non-finite band";
    if (s.seconds < 0.0f)
        why = "negative seconds";
    if (s.crestDb < 0.0f)
        why = "negative crest";
    // The two shares are parts of one whole, so together they may not pass 1; 0.6 and 0.5 would
    // fail. The small margin allows for float rounding.
    if (s.lowShare < 0.0f || s.lowShare > 1.0f || s.highShare < 0.0f || s.highShare > 1.0f ||
        s.lowShare + s.highShare > 1.0f + 1e-5f)
        why = "shares outside 0..1 or overlapping";
    // Either no resonance was found and both fields are zero, or both are set, with a positive
    // level at 100 Hz or above. A mixture such as 0 Hz with 3 dB fails.
    const bool noResonance = s.resonanceHz == 0.0f && s.resonanceDb == 0.0f;
    if (!noResonance && !(s.resonanceDb > 0.0f && s.resonanceHz >= 100.0f))
        why = "inconsistent resonance fields";
    if (s.correlation < -1.0001f || s.correlation > 1.0001f)
        why = "correlation outside -1..1";
    if (!why.empty())
        fail(std::string(which) + " snapshot: " + why + " (seconds " + std::to_string(s.seconds) +
             ", resonance " + std::to_string(s.resonanceHz) + " Hz " +
             std::to_string(s.resonanceDb) + " dB, shares " + std::to_string(s.lowShare) + "/" +
             std::to_string(s.highShare) + ")");
}

// ------------------------------------------------------------------------------------------------
// Hostile audio.

class HostileSignal
{
public:
    // The generator is the only source of chance here, so one seed and one sequence of calls give
    // the same signal again.
    explicit HostileSignal(uint64_t seed) : random(seed) {}

    // Segments run on across calls, so a change of signal can fall anywhere inside a block. In
    // mono mode right is null and no second sample is drawn.
    void fill(float* left, float* right, uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            // A new segment has at least one sample, so the decrement below cannot wrap around.
            if (remaining == 0)
                nextSegment();
            --remaining;
            ++t;
            left[i] = sample(0);
            if (right != nullptr)
                right[i] = sample(1);
        }
    }

private:
    // Picks the next kind of signal and how long it lasts, from a single sample up to 96000, which
    // is 2 s at 48 kHz. Kind 9 is the noise in the default branch.
    void nextSegment()
    {
        kind = std::uniform_int_distribution<int>(0, 9)(random);
        remaining = std::uniform_int_distribution<uint32_t>(1, 96000)(random);
    }

    float sample(int channel)
    {
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        switch (kind)
        {
        case 0: // music-like
            return 0.3f * std::sin(0.013f * t + channel) + 0.1f * std::sin(0.31f * t) +
                   0.05f * unit(random);
        case 1: return 0.0f; // silence, often right after something loud
        // The sign flips every 37 samples, so a full period is 74 samples, about 649 Hz at 48 kHz.
        case 2: return (t / 37) % 2 ? 1.0f : -1.0f; // full-scale square
        case 3: return unit(random) * 1000.0f;      // far beyond +-32
        case 4: // non-finite values among ordinary ones
        {
            // Three of the eight outcomes are NaN or an infinity. The other five are ordinary
            // samples, so the bad ones hit a chain whose filters and envelopes are in use.
            const int pick = static_cast<int>(random() % 8);
            if (pick == 0)
                return std::numeric_limits<float>::quiet_NaN();
            if (pick == 1)
                return std::numeric_limits<float>::infinity();
            if (pick == 2)
                return -std::numeric_limits<float>::infinity();
            return 0.5f * unit(random);
        }
        // The smallest normal float is about 1.2e-38, so these values are denormal, which can slow
        // arithmetic badly.
        case 5: return unit(random) * 1e-40f; // denormals
        case 6: return channel == 0 ? 0.5f : -20.0f; // DC
        case 7: return unit(random) * 32.0f;         // at the input limit
        // Finite values up to about 3.4e38: squaring one, as a power measurement does, overflows a
        // float.
        case 8: return std::numeric_limits<float>::max() * unit(random);
        default: return unit(random); // full-scale noise
        }
    }

    std::mt19937_64 random;
    int kind = 0;
    uint32_t remaining = 0;
    // One clock for both channels, advanced once per frame in fill and not in sample.
    uint32_t t = 0;
};

// ------------------------------------------------------------------------------------------------
// The editor's workflow, with a host that forwards to the plug-in as the framework would.

class EditorBridge final : public EditorHost
{
public:
    // Keeps references only, so the exporter and the generator must outlive it. The generator
    // belongs to the editor thread, and the bridge must be used on that thread alone.
    EditorBridge(DISTRHO::PluginExporter& pluginExporter, std::mt19937_64& randomSource)
        : plugin(pluginExporter),
          random(randomSource)
    {
    }

    void editParameter(uint32_t, bool) override {}
    void setParameterValue(uint32_t index, float value) override
    {
        gFigures.parameterCalls.fetch_add(1, std::memory_order_relaxed);
        plugin.setParameterValue(index, value);
    }
    void setState(const char* key, const char* value) override
    {
        gFigures.statesSent.fetch_add(1, std::memory_order_relaxed);
        plugin.setState(key, value);
    }
    // One request in four fails, as if the host had no browser to offer. Otherwise the browser
    // counts as open until the editor loop delivers a result.
    bool openFileBrowser(const char*) override
    {
        browserOpen = random() % 4 != 0;
        return browserOpen;
    }
    void repaint() override {}

    bool browserOpen = false;

private:
    DISTRHO::PluginExporter& plugin;
    std::mt19937_64& random;
};

// Three of ten draws are non-finite, one is huge, one is 0 or 1 and one is -0.5. The other four
// lie between -200 and 20000, which covers the ranges of the parameters and goes beyond them.
float hostileValue(std::mt19937_64& random)
{
    switch (random() % 10)
    {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return std::uniform_real_distribution<float>(-1e9f, 1e9f)(random);
    case 4: return static_cast<float>(random() % 2);
    case 5: return -0.5f;
    default: return std::uniform_real_distribution<float>(-200.0f, 20000.0f)(random);
    }
}

// ------------------------------------------------------------------------------------------------
// One plug-in instance: segments at different rates and layouts, four threads, then destruction
// in the middle of a reference import.

void runRound(int round, const Options& options, const ReferenceFiles& files)
{
    // Gives each round its own stream from the one seed: seed 7 starts round 2 from 7 * 1000003 +
    // 2 = 7000023. Each thread then draws its seed from this generator, in the order in which the
    // threads are created, so reordering them changes what a seed replays. The seed fixes each
    // thread's choices but not how the threads interleave.
    std::mt19937_64 random(options.seed * 1000003ull + static_cast<uint64_t>(round));
    // Five rates the chain can use and six it must replace: too low, zero, negative, NaN, infinite
    // and far too high.
    const double rates[] = {16000.0, 44100.0, 48000.0, 96000.0, 192000.0,
                            8000.0,  0.0,     -44100.0, std::nan(""),
                            std::numeric_limits<double>::infinity(), 1e9};
    const auto pickRate = [&](std::mt19937_64& r) {
        return rates[r() % (sizeof rates / sizeof rates[0])];
    };

    // Blocks below go up to 8192 frames, so some are longer than the 4096 the host was created
    // with.
    auto host = std::make_unique<PluginHost>(pickRate(random), 4096);
    gFigures.instances.fetch_add(1);
    // These references, and the ones the threads capture, end with the host. Nothing may use them
    // after the reset at the end of the round.
    DISTRHO::PluginExporter& plugin = host->exporter();
    DISTRHO::Velmora& engine = host->plugin();
    // The other three threads loop until this is set, so the length of a round depends on the
    // audio thread alone.
    std::atomic<bool> audioDone{false};
    // By default 10 minutes over 4 rounds, which is 150 s of simulated audio per instance.
    const double roundSeconds = options.audioMinutes * 60.0 / options.rounds;

    // The host's audio thread: the only caller of run, and of activation and rate changes,
    // which the framework never runs concurrently with run.
    std::thread audio([&, seed = random()] {
        std::mt19937_64 r(seed);
        // Gives the signal a stream of its own, apart from the one that picks rates and block
        // sizes.
        HostileSignal signal(seed ^ 0x5eed);
        std::vector<float> inL(8192), inR(8192), outL(8192), outR(8192);
        double done = 0.0;
        const int segments = 3;
        // Three segments share the round's time: with 150 s they end at 50, 100 and 150. A failure
        // anywhere stops the loop before the next segment.
        for (int segment = 0; segment < segments && gFailures.load() == 0; ++segment)
        {
            const bool mono = r() % 4 == 0;
            // The rate and layout change while the plug-in is inactive, and activation comes last
            // so that it starts with both in place. In the first segment it is not active yet.
            if (plugin.isActive())
                plugin.deactivate();
            plugin.setSampleRate(pickRate(r), true);
            engine.ioChanged(mono ? 1 : 2, 2);
            plugin.activate();
            gFigures.rateChanges.fetch_add(1);
            // Simulated time is measured at the chain's rate, as the host's may be zero or NaN and
            // would make the sum below useless and the loop endless.
            const double rate = engine.getChainSampleRate();
            const double segmentEnd = roundSeconds * (segment + 1) / segments;
            while (done < segmentEnd)
            {
                // About one block in fifty is empty. It adds no time, but it still takes the path
                // for zero frames.
                const uint32_t frames = static_cast<uint32_t>(
                    r() % 50 == 0 ? 0 : std::uniform_int_distribution<uint32_t>(1, 8192)(r));
                signal.fill(inL.data(), mono ? nullptr : inR.data(), frames);
                // The right input is absent in mono mode: reading it would crash here.
                const float* inputs[2] = {inL.data(), mono ? nullptr : inR.data()};
                float* outputs[2] = {outL.data(), outR.data()};
                // The flag covers nothing but run, because the checks below build strings and take
                // a lock when they fail.
                tInAudio = true;
                plugin.run(inputs, outputs, frames);
                tInAudio = false;
                gFigures.runCalls.fetch_add(1, std::memory_order_relaxed);

                for (uint32_t i = 0; i < frames; ++i)
                {
                    // In mono mode the right output is not examined, since the plug-in writes only
                    // the left one.
                    if (!finite(outL[i]) || std::fabs(outL[i]) > kOutputBound ||
                        (!mono && (!finite(outR[i]) || std::fabs(outR[i]) > kOutputBound)))
                    {
                        fail("output sample " + std::to_string(outL[i]) + " / " +
                             std::to_string(outR[i]) + " at rate " + std::to_string(rate));
                        // One report per block is enough, as a bad value tends to spread to the
                        // samples after it.
                        break;
                    }
                }
                // The meters are consecutive in the table, so the loop from the input peak to the
                // ess reduction covers all four.
                for (uint32_t m = kParamInPeak; m <= kParamEssReduction; ++m)
                    if (!finite(engine.readParameter(m)))
                        fail("meter " + std::to_string(m) + " is not finite");
                // 4800 frames at 48000 Hz add 0.1 s.
                done += frames / rate;
                addSeconds(frames / rate);
                gFigures.audioFrames.fetch_add(frames, std::memory_order_relaxed);
                gProgress.fetch_add(1, std::memory_order_relaxed);
                // The simulation runs as fast as it can. A short pause after some blocks, under
                // 0.3 ms, lets the other threads meet the audio at different points.
                if (r() % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(r() % 300));
            }
        }
        // Must be reached however the loop ends, or the other threads would never finish and the
        // joins below would hang.
        audioDone.store(true);
    });

    // Automation: parameters and programs from the host, any value at any time.
    std::thread automation([&, seed = random()] {
        std::mt19937_64 r(seed);
        while (!audioDone.load())
        {
            if (r() % 50 == 0)
            {
                // Programs 6 and 7 do not exist and must be ignored.
                plugin.loadProgram(static_cast<uint32_t>(r() % 8));
                gFigures.programCalls.fetch_add(1, std::memory_order_relaxed);
            }
            else
            {
                // Covers the 20 inputs, the 4 meters, which refuse a set, and two indices past the
                // end of the table.
                const uint32_t index = static_cast<uint32_t>(r() % 26);
                // Switches are toggled fast more often than anything else.
                const float value = (index >= kParamBefore && index <= kParamListen && r() % 2)
                                        ? static_cast<float>(r() % 2)
                                        : hostileValue(r);
                plugin.setParameterValue(index, value);
                gFigures.parameterCalls.fetch_add(1, std::memory_order_relaxed);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(r() % 400));
        }
    });

    // States and the access operations, as a second editor or the host's state restore would.
    std::thread states([&, seed = random()] {
        std::mt19937_64 r(seed);
        uint32_t counter = 0;
        while (!audioDone.load())
        {
            // The rising number makes each request differ from this thread's last one, so it
            // cannot be taken for a repeat.
            const std::string count = std::to_string(++counter);
            switch (r() % 10)
            {
            case 0:
            case 1:
            case 2: plugin.setState("analyze", count.c_str()); break;
            // Empty and null values both have to be accepted, here and for the two keys below.
            case 3: plugin.setState("analyze", r() % 2 ? "" : nullptr); break;
            case 4: plugin.setState("cancel", r() % 3 ? count.c_str() : nullptr); break;
            case 5:
            {
                const std::string& path = files.paths[r() % files.paths.size()];
                plugin.setState("reference", path.c_str());
                gFigures.filesTried.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            case 6: plugin.setState("reference", r() % 2 ? "" : nullptr); break;
            // A key the plug-in does not know has to be ignored.
            case 7: plugin.setState("bogus", count.c_str()); break;
            default: break;
            }
            gFigures.statesSent.fetch_add(1, std::memory_order_relaxed);
            (void)plugin.getStateValue("reference");
            (void)plugin.getStateValue("analyze");
            // Read while the worker may be writing, which is the moment when a torn copy would
            // show.
            checkSnapshot(engine.getAnalysisSnapshot(), "live");
            checkSnapshot(engine.getReferenceSnapshot(), "reference");
            const int32_t status = engine.getReferenceStatus();
            if (status < 0 || status > 4)
                fail("reference status " + std::to_string(status));
            (void)engine.isAnalysisActive();
            (void)engine.hasLostSamples();
            for (uint32_t i = 0; i < 26; ++i)
                (void)engine.readParameter(i);
            // 31 stands for the five engine calls above plus 26 parameter reads. The two state
            // reads are not part of it.
            gFigures.accessCalls.fetch_add(31, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(r() % 8000));
        }
    });

    // The editor: idle ticks, clicks, drags, file-browser results and notifications.
    std::thread editor([&, seed = random()] {
        std::mt19937_64 r(seed);
        EditorBridge bridge(plugin, r);
        EditorWorkflow workflow(bridge);
        const DISTRHO::VelmoraAccess& access = engine;
        // Wider than the 1200 by 875 window on all sides, so presses and drags also land outside
        // it and at negative positions.
        std::uniform_real_distribution<double> xs(-60.0, 1260.0), ys(-60.0, 940.0);
        // After four usable window sizes come degenerate ones, with no area, a single pixel or no
        // height, where scaling a pointer position could divide by zero.
        const uint32_t sizes[][2] = {{960, 700}, {1200, 875}, {2400, 1750}, {800, 583},
                                     {0, 0},     {1, 1},      {960, 0},     {65535, 65535}};
        float lastSeconds = 0.0f;
        int32_t lastRequested = 0;
        double lastRate = 0.0;
        bool haveLast = false;
        // The host's rate can be NaN, which a plain comparison would report as a change on every
        // pass.
        const auto sameRate = [](double a, double b) {
            return a == b || (std::isnan(a) && std::isnan(b));
        };
        while (!audioDone.load())
        {
            // A restart may only happen where one was asked for (a new generation or a new rate):
            // compare two copies only across a stretch that began with the worker caught up and
            // in which nobody asked for another.
            const int32_t requested = engine.getRestartGeneration();
            const double rate = engine.getHostSampleRate();
            // The worker has taken up the newest restart, so the snapshot that follows belongs to
            // the current analysis and can serve as a base for the next pass.
            const bool caughtUp = engine.getSeenGeneration() == requested;
            const velmora::EngineViewOf<DISTRHO::VelmoraAccess> view(access);
            workflow.uiIdle(&view);
            const AnalysisSnapshot& live = workflow.state().liveSnapshot;
            checkSnapshot(live, "editor's live");
            // With the same generation and rate, time may only stand still or grow: 3.2 s followed
            // by 3.1 s fails. If a restart was asked for in between, the drop is expected and not
            // checked.
            if (haveLast && engine.getRestartGeneration() == lastRequested &&
                sameRate(engine.getHostSampleRate(), lastRate) && live.seconds < lastSeconds)
                fail("seconds ran backwards within one analysis: " + std::to_string(lastSeconds) +
                     " then " + std::to_string(live.seconds));
            haveLast = caughtUp;
            lastRequested = requested;
            lastRate = rate;
            lastSeconds = live.seconds;
            // The mirror is fed hostile values through parameterChanged below, so the workflow
            // itself has to keep NaN and infinity out.
            for (const float p : workflow.state().params)
                if (!finite(p))
                    fail("the editor's parameter mirror holds a non-finite value");

            const auto& size = sizes[r() % (sizeof sizes / sizeof sizes[0])];
            const uint32_t button = static_cast<uint32_t>(1 + r() % 3);
            switch (r() % 6)
            {
            case 0:
            case 1:
            {
                workflow.onMouse(button, true, xs(r), ys(r), size[0], size[1]);
                for (int m = static_cast<int>(r() % 5); m > 0; --m)
                    workflow.onMotion(xs(r), ys(r), size[0], size[1]);
                // One release in eight never arrives, as when the pointer leaves the window, so
                // the workflow must cope with a new press while a drag is still open.
                if (r() % 8 != 0) // sometimes the release is lost
                    workflow.onMouse(button, false, xs(r), ys(r), size[0], size[1]);
                break;
            }
            case 2:
                workflow.parameterChanged(static_cast<uint32_t>(r() % 30), hostileValue(r));
                break;
            case 3:
                // A result comes only for a browser the workflow has opened. The flag is cleared
                // before delivery, so a browser that the callback opened again would stay marked
                // as open.
                if (bridge.browserOpen)
                {
                    bridge.browserOpen = false;
                    // Two picks more than there are files: with 11 paths, 11 delivers an empty
                    // name and 12 a null one, as a cancelled browser might.
                    const uint64_t pick = r() % (files.paths.size() + 2);
                    workflow.uiFileBrowserSelected(
                        pick < files.paths.size() ? files.paths[pick].c_str()
                                                  : (pick == files.paths.size() ? "" : nullptr));
                }
                break;
            case 4: workflow.pressAt(static_cast<float>(xs(r)), static_cast<float>(ys(r))); break;
            default: break;
            }
            gFigures.editorEvents.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(200 + r() % 2000));
        }
        // Closes a drag left open by a lost release while the bridge and the plug-in behind it
        // still exist.
        workflow.endDrag();
    });

    // The threads hold references to locals and to the host, so all four must have ended before
    // the host is destroyed.
    audio.join();
    automation.join();
    states.join();
    editor.join();

    // Destroyed while its worker imports a long reference: must return within about a tick.
    plugin.setState("reference", files.longValid.c_str());
    // Waits 20 to 119 ms, so that destruction meets the import at a different stage in each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 100));
    const auto start = Clock::now();
    host.reset();
    const auto took = std::chrono::duration<double>(Clock::now() - start).count();
    gFigures.destroyedMidImport.fetch_add(1);
    // The limit is far above the expected time, so a busy machine does not fail the check, but
    // waiting for the whole import would.
    if (took > 2.0)
        fail("destruction during a reference import took " + std::to_string(took) + " s");
}

// The checks that run on the audio thread must be able to fail.
bool selfTest()
{
    tInAudio = true;
    int* probe = new int(1);
    std::mutex mutex;
    mutex.lock();
    mutex.unlock();
    tInAudio = false;
    delete probe;
    // exchange clears the counters while reading them, so the probes do not appear in the totals
    // main judges later.
    const bool ok = gAudioAllocations.exchange(0) == 1 && (!kCountsLocks || gAudioLocks.exchange(0) == 1);
    if (!ok)
        std::fprintf(stderr, "stress harness: the audio-thread counters do not count\n");
    return ok;
}

// Reads the options from left to right, so a later one overrides an earlier one: --rounds after
// --soak keeps the 240 minutes but changes the number of instances.
Options parseOptions(int argc, char** argv)
{
    Options options;
    options.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Returns the argument after the current option and moves i past it, so the value is not
        // taken for an option itself.
        const auto next = [&]() -> const char* {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "stress harness: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // The values are parsed leniently. Text that is not a number gives 0, and rounds is raised
        // to at least 1 because each round's share of the audio is a division by it.
        if (arg == "--seed")
            options.seed = std::strtoull(next(), nullptr, 10);
        else if (arg == "--audio-minutes")
            options.audioMinutes = std::atof(next());
        else if (arg == "--rounds")
            options.rounds = std::max(1, std::atoi(next()));
        else if (arg == "--soak")
            options.audioMinutes = 240.0, options.rounds = 40;
        else
        {
            std::printf("usage: stress_harness [--seed N] [--audio-minutes M] [--rounds R] [--soak]\n"
                        "  M minutes of simulated audio (default 10) over R plug-in instances\n"
                        "  (default 4); --soak runs 4 hours of audio over 40 instances\n");
            // Help that was asked for ends with 0; an unknown argument prints the same text but
            // ends with 2.
            std::exit(arg == "--help" ? 0 : 2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    // Stored before any thread starts, so that every failure message can name the seed.
    gSeed.store(options.seed);
    std::printf("stress harness: seed %llu, %.1f minutes of audio over %d instances\n",
                static_cast<unsigned long long>(options.seed), options.audioMinutes,
                options.rounds);
    // Gets the seed out at once: a crash, or the watchdog's way of ending the process, could lose
    // a line still in the buffer.
    std::fflush(stdout);
    if (!selfTest())
        return 1;

    std::atomic<bool> finished{false};
    // Watches the progress counter from a thread of its own and ends the process once it has stood
    // still for longer than the limit. Work outside the audio loop, such as writing the files or
    // destroying a plug-in, raises no progress and has to fit within that limit.
    std::thread watchdog([&] {
        uint64_t seen = gProgress.load();
        auto lastChange = Clock::now();
        while (!finished.load())
        {
            // Also the longest that the join at the end normally waits for this thread to notice
            // that the run is over.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const uint64_t now = gProgress.load();
            if (now != seen)
            {
                seen = now;
                lastChange = Clock::now();
            }
            else if (Clock::now() - lastChange > std::chrono::seconds(options.watchdogSeconds))
            {
                std::fprintf(stderr, "FAIL (seed %llu): no progress for %d s: a hang\n",
                             static_cast<unsigned long long>(options.seed), options.watchdogSeconds);
                // Ends the process without destructors or joins, since a thread that hangs could
                // never be joined. Status 3 sets a hang apart from a failed check, which gives 1,
                // and from bad use, which gives 2.
                std::_Exit(3);
            }
        }
    });

    const auto start = Clock::now();
    {
        // The inner scope removes the files before the watchdog is told to stop, so the clean-up
        // is watched too.
        const ReferenceFiles files;
        // The first round with a failure is the last one, so the message stays close to its cause.
        for (int round = 0; round < options.rounds && gFailures.load() == 0; ++round)
            runRound(round, options, files);
    }
    finished.store(true);
    watchdog.join();

    const uint64_t allocations = gAudioAllocations.load();
    const uint64_t locks = gAudioLocks.load();
    // Reported only here, because calling fail on the audio thread for each count would itself
    // allocate and lock.
    if (allocations != 0)
        fail(std::to_string(allocations) + " allocations on the audio thread");
    if (locks != 0)
        fail(std::to_string(locks) + " locks taken on the audio thread");

    const Figures& f = gFigures;
    std::printf("audio: %.1f s simulated (%llu frames, %llu run calls) in %.1f s\n",
                f.audioSeconds.load(), static_cast<unsigned long long>(f.audioFrames.load()),
                static_cast<unsigned long long>(f.runCalls.load()),
                std::chrono::duration<double>(Clock::now() - start).count());
    std::printf("calls: %llu parameter sets, %llu program loads, %llu states sent, %llu reference "
                "files tried, %llu access calls, %llu editor events, %llu snapshots checked\n",
                static_cast<unsigned long long>(f.parameterCalls.load()),
                static_cast<unsigned long long>(f.programCalls.load()),
                static_cast<unsigned long long>(f.statesSent.load()),
                static_cast<unsigned long long>(f.filesTried.load()),
                static_cast<unsigned long long>(f.accessCalls.load()),
                static_cast<unsigned long long>(f.editorEvents.load()),
                static_cast<unsigned long long>(f.snapshotsChecked.load()));
    std::printf("lifetimes: %llu instances, %llu rate changes, %llu destroyed mid-import; "
                "audio-thread allocations %llu, locks %s\n",
                static_cast<unsigned long long>(f.instances.load()),
                static_cast<unsigned long long>(f.rateChanges.load()),
                static_cast<unsigned long long>(f.destroyedMidImport.load()),
                static_cast<unsigned long long>(allocations),
                kCountsLocks ? std::to_string(locks).c_str() : "(not counted under this sanitizer)");
    // Read after the two counter checks, so a run with good output but an allocation or a lock in
    // run still fails.
    if (gFailures.load() != 0)
    {
        std::printf("FAILED with seed %llu\n", static_cast<unsigned long long>(options.seed));
        return 1;
    }
    std::printf("passed\n");
    return 0;
}
