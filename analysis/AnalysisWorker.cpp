/*
 * Runs a live analysis and reference imports on one thread, working on state shared through
 * `links`. Each tick first handles a restart, then a requested import, then drains captured frames
 * into the accumulator and publishes a snapshot. Snapshots and the reference path are accessed
 * under `analysisMutex`, while flags and counters are loaded and stored without it. An import runs
 * inside the tick, so draining waits until it ends.
 */
#include "AnalysisWorker.hpp"

#include "ReferenceWav.hpp"
#include "TrackAnalysis.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace velmora
{

AnalysisWorker::AnalysisWorker(const WorkerLinks& workerLinks)
    : links(workerLinks)
{
}

double AnalysisWorker::analysisRateFor(double hostRate)
{
    return std::isfinite(hostRate) && hostRate > 0.0 ? hostRate : kFallbackSampleRate;
}

void AnalysisWorker::start() { links.accumulator.reset(kFallbackSampleRate); }

void AnalysisWorker::run()
{
    start();
    while (!links.stopRequested.load())
    {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void AnalysisWorker::restartIfRequested()
{
    const int32_t generation = links.restartGeneration.load();
    const double rate = links.hostSampleRate.load();
    // A NaN rate compares equal to a NaN rate here, or every tick would restart.
    const bool sameRate =
        rate == lastSampleRate || (std::isnan(rate) && std::isnan(lastSampleRate));
    if (generation == lastGeneration.load() && sameRate)
        return;

    // Keeps the rate as reported, not the fallback: a reported 0 then matches itself on the next
    // tick instead of restarting again.
    lastSampleRate = rate;
    links.accumulator.reset(analysisRateFor(rate));
    // Frames still queued predate the restart and may have been captured at another rate.
    links.ring.discardPending();
    links.ring.lostFrames.store(0);
    {
        std::lock_guard<std::mutex> lock(links.analysisMutex);
        links.liveSnapshot = emptySnapshot();
    }
    // Stores the value read at the top, so a request that arrives during the reset still differs
    // and restarts on the next tick.
    lastGeneration.store(generation);
}

void AnalysisWorker::tick()
{
    restartIfRequested();

    // Clearing the flag before the import keeps a request raised meanwhile for the next tick.
    if (links.referenceRequested.exchange(false))
        analyzeReference();

    const int mode = links.inputMode.load() >= 2 ? 2 : 1;
    CaptureRing::Frame frame{};
    // The count is tested before the pop, so reaching the limit removes no extra frame. While
    // inactive, frames are still popped and dropped.
    for (uint32_t n = 0; n < kMaxDrainFrames && links.ring.pop(frame); ++n)
        if (links.analysisActive.load())
            analyzeFrame(links.accumulator, mode, frame.left, frame.right);

    if (!links.analysisActive.load())
        return;
    AnalysisSnapshot snapshot = buildSnapshot(links.accumulator);
    if (links.ring.lostFrames.load() != 0)
        snapshot.reliable = false;
    {
        std::lock_guard<std::mutex> lock(links.analysisMutex);
        links.liveSnapshot = snapshot;
    }
    if (snapshot.seconds >= kLiveLimitSeconds)
        links.analysisActive.store(false);
}

void AnalysisWorker::analyzeReference()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(links.analysisMutex);
        path = links.referencePath;
    }

    // The reference may have been cleared or replaced while this import ran; only a result for
    // the path that is still set may reach the editor.
    const auto publish = [&](const AnalysisSnapshot* snapshot, int32_t status) {
        std::lock_guard<std::mutex> lock(links.analysisMutex);
        if (links.referencePath != path)
            return;
        if (snapshot != nullptr)
            links.referenceSnapshot = *snapshot;
        // Set under the same lock as the path check, so status and snapshot belong to the same
        // path.
        links.referenceStatus.exchange(status);
    };

    try
    {
        const ReferenceTrack track = readReferenceWav(path);
        const size_t limit = static_cast<size_t>(kReferenceSeconds * track.sampleRate);
        const std::optional<AnalysisSnapshot> snapshot =
            analyzeTrack(track, track.channels == 1 ? 1 : 2, limit, links.stopRequested);
        if (!snapshot)
            return; // the engine is shutting down
        publish(&*snapshot, snapshot->reliable ? kReferenceReady : kReferenceInsufficient);
    }
    catch (const std::exception&)
    {
        // A refused file, or no memory for the track or the accumulator.
        publish(nullptr, kReferenceFailed);
    }
}

} // namespace velmora
