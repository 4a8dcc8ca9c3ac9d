// The live analysis and the reference import of one plug-in instance, with the protocol that
// ties them to the host and the editor: restarts on request, activation, rate and layout
// changes; the reference request; lost frames; the 12 s stop. The audio thread captures its
// raw input into the ring, the analysis thread drains the ring into the live accumulator every
// 10 ms and publishes snapshots, and everyone else reads copies.
//
// The analysis thread ticks only while there is something to do: a live analysis running, a
// restart or a reference import asked for, or frames left in the ring. Otherwise it sleeps on a
// semaphore until one of the operations below changes that, so that a session full of idle
// instances costs no wake-ups at all (ticking every 10 ms regardless, 200 instances would wake
// 20,000 times a second for nothing). Every operation that can give the thread work posts the
// semaphore after its change; the post takes no lock, so it is safe where a host delivers states
// on its audio thread.
//
// Threads:
// - audio thread: getInputMode and captureBlock only; they never lock, block or allocate.
// - control threads (the host's state, activation and layout calls; the editor's states):
//   requestAnalysis, cancelAnalysis, setReferencePath, getReferencePath, restartFor,
//   setInputMode.
// - analysis thread: tick, on the thread that startThread starts. A test that never starts the
//   thread may call tick from its own thread instead.
// - any thread: the reads (the access operations and the views).
// Call order: startThread at most once, when the owner is otherwise complete; stop, or the
// destructor, ends and joins the thread.
#pragma once

#include "AnalysisAccumulator.hpp"
#include "AnalysisSnapshot.hpp"
#include "CaptureRing.hpp"
#include "Constants.hpp"
#include "EngineCodes.hpp"
#include "Semaphore.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora
{

class AnalysisEngine
{
public:
    static constexpr uint32_t kMaxDrainFrames = 32768; // per tick
    static constexpr uint32_t kTickMs = 10;            // between ticks while there is work
    static constexpr uint32_t kDrainStretchFrames = 512; // analysed between checks for a cancel
    static constexpr double kLiveLimitSeconds = 12.0;  // a live analysis stops itself here
    static constexpr double kReferenceSeconds = 60.0;  // only the start of a reference counts

    AnalysisEngine();
    ~AnalysisEngine();

    AnalysisEngine(const AnalysisEngine&) = delete;
    AnalysisEngine& operator=(const AnalysisEngine&) = delete;
    AnalysisEngine(AnalysisEngine&&) = delete;
    AnalysisEngine& operator=(AnalysisEngine&&) = delete;

    // The rate the analysis runs at for a host rate: as reported when usable, else 48 kHz.
    static double analysisRateFor(double hostRate);

    // ---- Control threads

    // The editor's "analyze": a fresh live analysis from the next tick on.
    void requestAnalysis();
    // The editor's "cancel": capture and analysis stop; the last snapshot stays.
    void cancelAnalysis();
    // A new reference (empty: none). Stops the live analysis and asks the worker to import it.
    void setReferencePath(std::string path);
    // The reference path as set, for the host to save with the project.
    std::string getReferencePath() const;
    // Activation or a sample-rate change: the live analysis restarts at this rate, as reported.
    void restartFor(double hostRate);
    // The host connected a different number of inputs; the live analysis restarts.
    void setInputMode(InputMode mode);

    // ---- Audio thread

    // The raw input of one block, captured while the live analysis runs; a mono input is
    // captured as two equal channels and its second pointer is never read. `mode` is the
    // block's input mode as read once by the caller, who hands the same value to the chain.
    void captureBlock(const float* const* inputs, uint32_t frames, InputMode mode) noexcept
    {
        // Read once: a block is captured whole or not at all.
        if (frames != 0 && (analysisControl.load() & kActiveBit) != 0)
            ring.pushBlock(inputs[0], mode >= kInputStereo ? inputs[1] : inputs[0], frames);
    }

    // ---- Analysis thread

    // One tick: restart check, reference request, drain, publish, and the stop at 12 s.
    void tick();
    // Starts the analysis thread: one tick every 10 ms while there is work, none otherwise,
    // until stop.
    void startThread();
    // Ends a running reference import at its next frame, wakes the thread if it sleeps and
    // joins it, if started.
    void stop();

    // ---- Any thread: the editor's access operations

    // A copy of the live snapshot, taken under the analysis mutex.
    AnalysisSnapshot getAnalysisSnapshot() const;
    bool isAnalysisActive() const { return (analysisControl.load() & kActiveBit) != 0; }
    // Frames dropped since the live analysis last restarted; 0 means none.
    uint32_t hasLostSamples() const { return ring.lostFrames.load(); }
    // A copy of the reference snapshot, taken under the analysis mutex.
    AnalysisSnapshot getReferenceSnapshot() const;
    ReferenceStatus getReferenceStatus() const { return referenceStatus.load(); }

    // ---- Any thread: views for tools and tests

    int32_t getRestartGeneration() const { return restartGeneration.load(); }
    // The restart generation the worker has acted on; when it equals getRestartGeneration,
    // every frame captured from now on belongs to the current analysis.
    int32_t getSeenGeneration() const { return seenGeneration.load(); }
    bool isAnalysisRestartPending() const
    {
        return seenGeneration.load() != restartGeneration.load();
    }
    uint32_t getCapturePending() const { return ring.pending(); }
    InputMode getInputMode() const { return inputMode.load(); }
    double getHostSampleRate() const { return hostSampleRate.load(); }
    // A reference import asked for and not yet begun by the worker.
    bool isReferenceRequestPending() const { return referenceRequested.load(); }
    // Ticks run so far, by the analysis thread or a test.
    uint64_t getTickCount() const { return tickCount.load(std::memory_order_relaxed); }

    // ---- Test seams; never set in the product

    enum class TestPoint
    {
        AfterRateStore, // in restartFor, between the new rate and the new generation
        BeforeStop,     // in a tick ending the analysis at 12 s, after it published the snapshot
        ReferenceWindow, // in a reference import, before each window of the file is read
    };
    // Called at those points when set, so that a test can land another thread's step in the
    // instant between two steps. Set it only while neither the analysis thread nor a control
    // call runs.
    std::function<void(TestPoint)> testHook;

private:
    // The press counter and the active flag share one word: the 12 s stop clears the flag with
    // a compare-and-swap from the word its tick began with, so that a press arriving meanwhile,
    // which bumps the counter and sets the flag in one step, is never wiped by it.
    static constexpr uint32_t kActiveBit = 1;
    static constexpr uint32_t kPressStep = 2; // the counter lives above the flag and wraps

    void runThread();
    // Whether the next tick has anything to do; otherwise the thread sleeps until a post.
    bool hasWork() const;
    void restartIfRequested();
    void importReference();
    void testPoint(TestPoint point)
    {
        if (testHook)
            testHook(point);
    }

    CaptureRing ring;
    AnalysisAccumulator accumulator; // the live analysis; the analysis thread's own

    mutable std::mutex analysisMutex;
    AnalysisSnapshot liveSnapshot;      // guarded by analysisMutex
    AnalysisSnapshot referenceSnapshot; // guarded by analysisMutex
    std::string referencePath;          // guarded by analysisMutex
    std::atomic<bool> referenceRequested{false};
    // Raised, under analysisMutex, by every new reference path and by stop; lowered by an import
    // as it takes the path. An import in progress ends at its next window or frame once raised.
    std::atomic<bool> referenceCancel{false};
    std::atomic<ReferenceStatus> referenceStatus{kReferenceNone};

    std::atomic<uint32_t> analysisControl{0}; // press count above kActiveBit
    std::atomic<int32_t> restartGeneration{0};
    std::atomic<double> hostSampleRate{kFallbackSampleRate}; // as reported, not sanitised, Hz
    std::atomic<InputMode> inputMode{kInputStereo};
    std::atomic<bool> stopRequested{false};

    // The analysis thread's own record of what the live analysis was last started for.
    std::atomic<int32_t> seenGeneration{0}; // also read by the views
    double seenSampleRate = kFallbackSampleRate;

    std::atomic<uint64_t> tickCount{0};
    // Posted after every change that gives the analysis thread work, and by stop.
    Semaphore wake;

    std::thread thread;
};

} // namespace velmora
