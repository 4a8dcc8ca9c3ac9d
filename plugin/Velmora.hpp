// The plug-in object: identity, parameters, programs, states and the host's notifications.
// It owns every piece of engine state and forwards the work to the subsystems. Created on the
// heap by the framework, never copied. `run` runs on the host's audio thread; activation and
// rate changes never run concurrently with it; the analysis thread starts last in the
// constructor and is joined first in the destructor.
#pragma once

#include "VelmoraAccess.hpp"

#include "AnalysisAccumulator.hpp"
#include "AnalysisSnapshot.hpp"
#include "AnalysisWorker.hpp"
#include "CaptureRing.hpp"
#include "Parameters.hpp"
#include "ProcessingChain.hpp"
#include "Version.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

START_NAMESPACE_DISTRHO

class Velmora : public VelmoraAccess
{
public:
    Velmora();
    ~Velmora() override;

    Velmora(const Velmora&) = delete;
    Velmora& operator=(const Velmora&) = delete;

    // Input-layout change: the framework has no hook for it, so hosts' wrappers (and tests) call
    // it directly. One connected input means mono; any other count stereo.
    void ioChanged(uint16_t numInputs, uint16_t numOutputs);

    // Engine access.
    velmora::AnalysisSnapshot getAnalysisSnapshot() const override;
    float readParameter(uint32_t index) const override;
    bool isAnalysisActive() const override;
    uint32_t hasLostSamples() const override;
    velmora::AnalysisSnapshot getReferenceSnapshot() const override;
    int32_t getReferenceStatus() const override;

    // Read-only views for tools and tests.
    int32_t getRestartGeneration() const { return restartGeneration.load(); }
    double getHostSampleRate() const { return hostSampleRate.load(); }
    int32_t getInputMode() const { return inputMode.load(); }
    double getChainSampleRate() const { return chain.chainSampleRate; }
    uint32_t getCapturePending() const { return captureRing.pending(); }
    int32_t getSeenGeneration() const { return worker.seenGeneration(); }
    bool isAnalysisRestartPending() const
    {
        return worker.seenGeneration() != restartGeneration.load();
    }

protected:
    const char* getLabel() const override { return "Velmora"; }
    const char* getDescription() const override
    {
        return "VELMORA: diagnostico DSP y correccion con modo vocal.";
    }
    const char* getMaker() const override { return "Kestrane"; }
    const char* getHomePage() const override { return VELMORA_HOME_PAGE; }
    const char* getLicense() const override { return "Proprietary"; }
    uint32_t getVersion() const override
    {
        return d_version(velmora::kVersionMajor, velmora::kVersionMinor, velmora::kVersionPatch);
    }
    int64_t getUniqueId() const override { return d_cconst('K', 'v', 'e', 'l'); }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override;
    void initParameter(uint32_t index, Parameter& parameter) override;
    void initProgramName(uint32_t index, String& programName) override;
    void initState(uint32_t index, State& state) override;

    float getParameterValue(uint32_t index) const override;
    void setParameterValue(uint32_t index, float value) override;
    void loadProgram(uint32_t index) override;

    String getState(const char* key) const override;
    void setState(const char* key, const char* value) override;

    void activate() override;
    void run(const float** inputs, float** outputs, uint32_t frames) override;
    void sampleRateChanged(double newSampleRate) override;

private:
    void activationSequence(double rate);

    velmora::ProcessingChain chain;
    velmora::CaptureRing captureRing;
    velmora::AnalysisAccumulator accumulator; // the live analysis; the worker's own

    mutable std::mutex analysisMutex;
    velmora::AnalysisSnapshot liveSnapshot;      // guarded by analysisMutex
    velmora::AnalysisSnapshot referenceSnapshot; // guarded by analysisMutex
    std::string referencePath;                   // guarded by analysisMutex
    std::atomic<bool> referenceRequested{false};
    std::atomic<int32_t> referenceStatus{0};

    std::atomic<float> parameterStore[velmora::kParameterCount];

    std::atomic<int32_t> restartGeneration{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> analysisActive{false};
    std::atomic<double> hostSampleRate{48000.0}; // as reported, not sanitised, Hz
    std::atomic<int32_t> inputMode{2};           // 1 mono, 2 stereo
    velmora::AnalysisWorker worker{velmora::WorkerLinks{
        captureRing, accumulator, analysisMutex, liveSnapshot, referenceSnapshot, referencePath,
        referenceRequested, referenceStatus, restartGeneration, stopRequested, analysisActive,
        hostSampleRate, inputMode}};
    std::thread analysisThread; // last: started when everything it reaches is built
};

END_NAMESPACE_DISTRHO
