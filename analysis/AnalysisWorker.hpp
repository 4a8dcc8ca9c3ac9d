// The analysis thread's work: every 10 ms tick it restarts the live analysis when the host or the
// editor asked for it, runs a waiting reference import, drains the capture ring into the live
// accumulator and publishes a fresh live snapshot. It runs only on the analysis thread (tests may
// call `tick` directly instead of `run`); everything it shares with other threads is an atomic or
// guarded by `analysisMutex`.
#pragma once

#include "AnalysisAccumulator.hpp"
#include "AnalysisSnapshot.hpp"
#include "CaptureRing.hpp"
#include "Constants.hpp"
#include "EngineCodes.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace velmora
{

// The engine values the worker reads and writes; all owned by the plug-in object.
struct WorkerLinks
{
    CaptureRing& ring;
    AnalysisAccumulator& accumulator;
    std::mutex& analysisMutex;
    AnalysisSnapshot& liveSnapshot;      // guarded by analysisMutex
    AnalysisSnapshot& referenceSnapshot; // guarded by analysisMutex
    std::string& referencePath;          // guarded by analysisMutex
    std::atomic<bool>& referenceRequested;
    std::atomic<int32_t>& referenceStatus;
    std::atomic<int32_t>& restartGeneration;
    std::atomic<bool>& stopRequested;
    std::atomic<bool>& analysisActive;
    std::atomic<double>& hostSampleRate;
    std::atomic<int32_t>& inputMode;
};

class AnalysisWorker
{
public:
    static constexpr uint32_t kMaxDrainFrames = 32768; // per tick
    static constexpr double kLiveLimitSeconds = 12.0;  // a live analysis stops itself here
    static constexpr double kReferenceSeconds = 60.0;  // only the start of a reference counts

    explicit AnalysisWorker(const WorkerLinks& links);

    // The thread body: start-up, then one tick every 10 ms until `stopRequested`.
    void run();

    // Start-up: the live accumulator at 48 kHz.
    void start();
    // One tick: restart check, reference request, drain, publish.
    void tick();

    // The rate the analysis runs at for a host rate: as reported when usable, else 48 kHz.
    static double analysisRateFor(double hostRate);

    // The restart generation the worker has acted on; when it equals the plug-in's, every
    // frame captured from now on belongs to the current analysis. Any thread may read it.
    int32_t seenGeneration() const { return lastGeneration.load(); }

private:
    void restartIfRequested();
    void analyzeReference();

    WorkerLinks links;
    std::atomic<int32_t> lastGeneration{0};
    double lastSampleRate = kFallbackSampleRate;
};

} // namespace velmora
