// Shared pieces of the engine tests: the worker with its engine values outside any plug-in object,
// so that tests drive it tick by tick, and small WAV and signal helpers.
#pragma once

#include "AnalysisWorker.hpp"
#include "WavWriter.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::test
{

struct WorkerEngine
{
    CaptureRing ring;
    AnalysisAccumulator accumulator;
    std::mutex analysisMutex;
    AnalysisSnapshot liveSnapshot;
    AnalysisSnapshot referenceSnapshot;
    std::string referencePath;
    std::atomic<bool> referenceRequested{false};
    std::atomic<int32_t> referenceStatus{0};
    std::atomic<int32_t> restartGeneration{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> analysisActive{false};
    std::atomic<double> hostSampleRate{48000.0};
    std::atomic<int32_t> inputMode{2};
    AnalysisWorker worker{WorkerLinks{ring, accumulator, analysisMutex, liveSnapshot,
                                      referenceSnapshot, referencePath, referenceRequested,
                                      referenceStatus, restartGeneration, stopRequested,
                                      analysisActive, hostSampleRate, inputMode}};

    WorkerEngine() { worker.start(); }

    // What the state "analyze" does.
    void analyze()
    {
        restartGeneration.fetch_add(1);
        analysisActive.exchange(true);
    }

    // What the state "reference" does.
    void setReference(const std::string& path)
    {
        analysisActive.exchange(false);
        {
            std::lock_guard<std::mutex> lock(analysisMutex);
            referencePath = path;
            referenceSnapshot = emptySnapshot();
        }
        referenceStatus.exchange(path.empty() ? 0 : 1);
        referenceRequested.exchange(!path.empty());
    }

    AnalysisSnapshot live()
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        return liveSnapshot;
    }

    AnalysisSnapshot reference()
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        return referenceSnapshot;
    }

    // Pushes `frames` frames of a 997 Hz sine at -6 dBFS, as the audio thread would.
    void pushTone(uint32_t frames, double rate = 48000.0)
    {
        std::vector<float> block(frames);
        for (uint32_t i = 0; i < frames; ++i)
            block[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 997.0 * (toneFrame + i) / rate));
        toneFrame += frames;
        ring.pushBlock(block.data(), block.data(), frames);
    }

    uint64_t toneFrame = 0;
};

inline std::unique_ptr<WorkerEngine> makeEngine() { return std::make_unique<WorkerEngine>(); }

// A scratch directory removed with its files at the end of the test.
class ScratchDir
{
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/velmora-engine-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

// A float WAV of a 997 Hz tone (or silence) on both channels, or on one when `channels` is 1.
inline std::string writeTone(const ScratchDir& dir, const std::string& name, double seconds,
                             uint32_t rate, uint32_t channels, double amplitude = 0.5)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            samples[i * channels + c] =
                static_cast<float>(amplitude * std::sin(2.0 * M_PI * 997.0 * i / rate));
    const std::string path = dir.file(name);
    tool::writeFloatWav(path, rate, channels, samples.data(), frames);
    return path;
}

} // namespace velmora::test
