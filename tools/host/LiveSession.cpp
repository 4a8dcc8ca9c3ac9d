/*
 * Plays a track through a real plug-in object while the plug-in's own thread analyses it, and
 * collects the resulting snapshots. `runLiveAnalysis` configures the plug-in, imports the
 * reference if there is one, starts the analysis, feeds blocks and then waits for the last of them
 * to be taken. The two threads are kept in step by polling the engine's state through `waitFor`,
 * so a stalled thread ends in a CommandError instead of a hang.
 */
#include "LiveSession.hpp"

#include "AnalysisEngine.hpp"
#include "InputFile.hpp"
#include "Options.hpp"
#include "Parameters.hpp"
#include "PluginHost.hpp"
#include "TrackPlayer.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace velmora::tool
{

namespace
{

using Clock = std::chrono::steady_clock;

// Longer than any reference import or worker tick should ever take.
constexpr auto kWaitLimit = std::chrono::seconds(120);
// Play no further while this much is pending: a quarter of the ring, drained in a few ticks.
constexpr uint32_t kPendingLimit = CaptureRing::kSlots / 4;

// Tests the condition before the clock, so one that already holds returns without sleeping. `what`
// completes the sentence "the plug-in's analysis thread did not ...".
template <class Condition> void waitFor(Condition condition, const char* what)
{
    const auto deadline = Clock::now() + kWaitLimit;
    while (!condition())
    {
        if (Clock::now() > deadline)
            throw CommandError(std::string("the plug-in's analysis thread did not ") + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

ReferenceTrack liveWindow(WavStream& stream, const std::string& path, uint64_t first)
{
    // Rounded up so that a fractional product still covers the whole limit; 12 s at 44100 Hz is
    // 529200 frames.
    const auto limit =
        static_cast<uint64_t>(std::ceil(AnalysisEngine::kLiveLimitSeconds * stream.sampleRate()));
    return readWindow(stream, path, first, limit);
}

LiveResult runLiveAnalysis(const ReferenceTrack& track, uint32_t blockSize,
                           const std::string& referencePath, int role)
{
    PluginHost host(track.sampleRate, blockSize);
    DISTRHO::PluginExporter& plugin = host.exporter();
    DISTRHO::Velmora& engine = host.plugin();
    if (track.channels == 1)
        engine.ioChanged(1, 2);
    plugin.setParameterValue(kParamRole, static_cast<float>(role));
    plugin.activate();

    LiveResult result;
    if (!referencePath.empty())
    {
        // Before "analyze": importing a reference stops a live analysis.
        plugin.setState(kStateKeys[kStateReference], referencePath.c_str());
        // A failed import ends this wait as well; the status copied into the result tells the
        // outcomes apart.
        waitFor([&] { return engine.getReferenceStatus() != kReferencePending; },
                "finish the reference import");
        result.hasReference = true;
    }

    plugin.setState(kStateKeys[kStateAnalyze], "1");
    // The play loop quits as soon as the analysis is inactive, so it must not begin while the
    // restart is still pending.
    waitFor([&] { return !engine.isAnalysisRestartPending(); }, "start the analysis");

    const size_t limit =
        static_cast<size_t>(std::ceil(AnalysisEngine::kLiveLimitSeconds * track.sampleRate));
    const size_t frames = std::min(track.frames(), limit);
    TrackPlayer player(track.channels, blockSize);
    size_t played = 0;
    while (played < frames && engine.isAnalysisActive())
    {
        // Checked before each block, so the block about to be played comes on top of what is
        // pending.
        waitFor([&] { return engine.getCapturePending() < kPendingLimit; }, "drain the capture");
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(blockSize, frames - played));
        // `samples` holds two values per frame even for a mono track, hence the factor 2.
        player.playBlock(plugin, track.samples.data() + 2 * played, count, nullptr);
        played += count;
    }

    // Wait for the tick that publishes the last frame played (or that ends the analysis).
    const float playedSeconds = static_cast<float>(static_cast<double>(played) / track.sampleRate);
    // An empty ring is not enough: the last frames may be drained but not yet published, so the
    // snapshot's time must have caught up too.
    waitFor(
        [&]
        {
            return !engine.isAnalysisActive() ||
                   (engine.getCapturePending() == 0 &&
                    engine.getAnalysisSnapshot().seconds >= playedSeconds);
        },
        "take every frame played");

    result.live = engine.getAnalysisSnapshot();
    result.lostFrames = engine.hasLostSamples();
    result.framesPlayed = played;
    if (result.hasReference)
    {
        result.reference = engine.getReferenceSnapshot();
        result.referenceStatus = engine.getReferenceStatus();
    }
    return result;
}

} // namespace velmora::tool
