#include "AnalysisEngine.hpp"

#include "ReferenceWav.hpp"
#include "TrackAnalysis.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace velmora
{

AnalysisEngine::AnalysisEngine()
{
    accumulator.reset(kFallbackSampleRate);
}

AnalysisEngine::~AnalysisEngine()
{
    stop();
}

double AnalysisEngine::analysisRateFor(double hostRate)
{
    return std::isfinite(hostRate) && hostRate > 0.0 ? hostRate : kFallbackSampleRate;
}

// ---------------------------------------------------------------------------------------------
// Control threads

void AnalysisEngine::requestAnalysis()
{
    // Generation first: a tick that sees this press in the control word also sees the restart.
    restartGeneration.fetch_add(1);
    uint32_t word = analysisControl.load();
    while (!analysisControl.compare_exchange_weak(word, (word + kPressStep) | kActiveBit))
    {
    }
    wake.post();
}

void AnalysisEngine::cancelAnalysis()
{
    analysisControl.fetch_and(~kActiveBit);
    // Frames captured before the cancel are drained and discarded.
    wake.post();
}

void AnalysisEngine::setReferencePath(std::string path)
{
    const bool hasPath = !path.empty();
    cancelAnalysis();
    // The path is in place before the request is raised, so the worker reads the new one.
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        referencePath = std::move(path);
        referenceSnapshot = emptySnapshot();
        // An import of the previous path stops where it is: its result would be thrown away.
        referenceCancel.store(true);
    }
    referenceStatus.exchange(hasPath ? kReferencePending : kReferenceNone);
    referenceRequested.exchange(hasPath);
    wake.post();
}

std::string AnalysisEngine::getReferencePath() const
{
    std::lock_guard<std::mutex> lock(analysisMutex);
    return referencePath;
}

void AnalysisEngine::restartFor(double hostRate)
{
    hostSampleRate.exchange(hostRate);
    testPoint(TestPoint::AfterRateStore);
    // After the rate: a worker that sees the new generation also sees the new rate.
    restartGeneration.fetch_add(1);
    wake.post();
}

void AnalysisEngine::setInputMode(InputMode mode)
{
    inputMode.exchange(mode);
    restartGeneration.fetch_add(1);
    wake.post();
}

// ---------------------------------------------------------------------------------------------
// Any thread

AnalysisSnapshot AnalysisEngine::getAnalysisSnapshot() const
{
    std::lock_guard<std::mutex> lock(analysisMutex);
    return liveSnapshot;
}

AnalysisSnapshot AnalysisEngine::getReferenceSnapshot() const
{
    std::lock_guard<std::mutex> lock(analysisMutex);
    return referenceSnapshot;
}

// ---------------------------------------------------------------------------------------------
// Analysis thread

void AnalysisEngine::startThread()
{
    thread = std::thread([this] { runThread(); });
}

void AnalysisEngine::stop()
{
    stopRequested.store(true);
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        referenceCancel.store(true);
    }
    wake.post();
    if (thread.joinable())
        thread.join();
}

bool AnalysisEngine::hasWork() const
{
    return isAnalysisActive() || isAnalysisRestartPending() || referenceRequested.load() ||
           ring.pending() != 0;
}

void AnalysisEngine::runThread()
{
    while (!stopRequested.load())
    {
        tick();
        // A change that comes after this check posts after it, so the sleep below ends at once
        // and nothing is missed.
        if (hasWork())
            wake.waitFor(kTickMs);
        else
            wake.wait();
        // The next tick sees every change posted so far: one tick for all of them.
        while (wake.tryWait())
        {
        }
    }
}

void AnalysisEngine::restartIfRequested()
{
    const int32_t generation = restartGeneration.load();
    const double rate = hostSampleRate.load();
    // A NaN rate compares equal to a NaN rate here, or every tick would restart.
    const bool sameRate =
        rate == seenSampleRate || (std::isnan(rate) && std::isnan(seenSampleRate));
    if (generation == seenGeneration.load() && sameRate)
        return;

    seenSampleRate = rate;
    accumulator.reset(analysisRateFor(rate));
    ring.discardPending();
    ring.lostFrames.store(0);
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        liveSnapshot = emptySnapshot();
    }
    seenGeneration.store(generation);
}

void AnalysisEngine::tick()
{
    tickCount.fetch_add(1, std::memory_order_relaxed);
    // Read before the generation: a press bumps the generation before it changes this word, so
    // a press already in the word has its restart seen below, and one that comes later changes
    // the word, which the stop at the end of this tick then refuses to overwrite.
    const uint32_t control = analysisControl.load();

    restartIfRequested();

    if (referenceRequested.exchange(false))
        importReference();

    const int mode = inputMode.load() >= kInputStereo ? 2 : 1;
    for (uint32_t drained = 0; drained < kMaxDrainFrames;)
    {
        const float* frames = nullptr;
        const uint32_t count =
            ring.peek(frames, std::min(kMaxDrainFrames - drained, kDrainStretchFrames));
        if (count == 0)
            break;
        // A cancel takes effect within one stretch; what it leaves analysed is never published,
        // since only "analyze" turns the analysis on again, and it restarts it.
        if (isAnalysisActive())
            analyzeFrames(accumulator, mode, frames, count);
        ring.consume(count);
        drained += count;
    }

    if (!isAnalysisActive())
        return;
    AnalysisSnapshot snapshot = buildSnapshot(accumulator);
    if (ring.lostFrames.load() != 0)
        snapshot.reliable = false;
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        liveSnapshot = snapshot;
    }
    if (snapshot.seconds < kLiveLimitSeconds)
        return;

    testPoint(TestPoint::BeforeStop);
    // Only from the word this tick began with: a press since then keeps its flag (its restart
    // comes with the next tick), and a cancel has cleared the flag already.
    uint32_t expected = control;
    analysisControl.compare_exchange_strong(expected, control & ~kActiveBit);
}

void AnalysisEngine::importReference()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        path = referencePath;
        referenceCancel.store(false);
    }
    // A stop that came before the path was taken raised the flag lowered above; it is seen
    // here, after the lock that ordered the two.
    if (stopRequested.load())
        return;

    // The reference may have been cleared or replaced while this import ran; only a result for
    // the path that is still set may reach the editor.
    const auto publish = [&](const AnalysisSnapshot* snapshot, ReferenceStatus status)
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        if (referencePath != path)
            return;
        if (snapshot != nullptr)
            referenceSnapshot = *snapshot;
        referenceStatus.exchange(status);
    };

    try
    {
        const std::optional<ReferenceTrack> track = readReferenceWav(
            path,
            [&]
            {
                testPoint(TestPoint::ReferenceWindow);
                return !referenceCancel.load();
            });
        if (!track)
            return; // stopped: the engine is shutting down, or the path changed
        const size_t limit = static_cast<size_t>(kReferenceSeconds * track->sampleRate);
        const std::optional<AnalysisSnapshot> snapshot =
            analyzeTrack(*track, track->channels == 1 ? 1 : 2, limit, referenceCancel);
        if (!snapshot)
            return;
        publish(&*snapshot, snapshot->reliable ? kReferenceReady : kReferenceInsufficient);
    }
    catch (const std::exception&)
    {
        // A refused file, or no memory for the track or the accumulator.
        publish(nullptr, kReferenceFailed);
    }
}

} // namespace velmora
