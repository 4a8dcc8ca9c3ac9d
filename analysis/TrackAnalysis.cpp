#include "TrackAnalysis.hpp"

#include "AnalysisAccumulator.hpp"

#include <algorithm>
#include <memory>

namespace velmora
{

namespace
{

// A stop asked for ends the analysis within this many frames: a fraction of a millisecond.
constexpr size_t kStopCheckFrames = 1024;

// The one loop behind both entry points; false when `stop` ended it early.
bool analyzeFrames(const ReferenceTrack& track, int mode, size_t frames,
                   const std::atomic<bool>* stop, AnalysisSnapshot& snapshot)
{
    // Too large for a thread's stack.
    const auto accumulator = std::make_unique<AnalysisAccumulator>();
    accumulator->reset(track.sampleRate);
    const size_t count = std::min(frames, track.frames());
    const float* samples = track.samples.data();
    for (size_t done = 0; done < count; done += kStopCheckFrames)
    {
        // Relaxed: the flag carries no data, only the wish to end early.
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return false;
        analyzeFrames(*accumulator, mode, samples + 2 * done,
                      std::min(count - done, kStopCheckFrames));
    }
    snapshot = buildSnapshot(*accumulator);
    return true;
}

} // namespace

AnalysisSnapshot analyzeTrack(const ReferenceTrack& track, int mode, size_t frames)
{
    AnalysisSnapshot snapshot;
    analyzeFrames(track, mode, frames, nullptr, snapshot);
    return snapshot;
}

std::optional<AnalysisSnapshot> analyzeTrack(const ReferenceTrack& track, int mode, size_t frames,
                                             const std::atomic<bool>& stop)
{
    AnalysisSnapshot snapshot;
    if (!analyzeFrames(track, mode, frames, &stop, snapshot))
        return std::nullopt;
    return snapshot;
}

} // namespace velmora
