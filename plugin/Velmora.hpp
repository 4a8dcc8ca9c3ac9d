// The plug-in object: identity, parameters, programs, states and the host's notifications.
// It owns every piece of engine state and forwards the work to the subsystems: the chain for
// the audio, the analysis engine for the live analysis and the reference. Created on the heap by
// the framework, never copied. `run` runs on the host's audio thread; activation and rate
// changes never run concurrently with it; the analysis thread starts last in the constructor
// and is joined first in the destructor.
#pragma once

#include "VelmoraAccess.hpp"

#include "AnalysisEngine.hpp"
#include "AnalysisSnapshot.hpp"
#include "EngineCodes.hpp"
#include "Parameters.hpp"
#include "ProcessingChain.hpp"
#include "Version.hpp"

#include <atomic>
#include <cstdint>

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
    velmora::AnalysisSnapshot getAnalysisSnapshot() const override
    {
        return analysis.getAnalysisSnapshot();
    }
    float readParameter(uint32_t index) const override;
    bool isAnalysisActive() const override { return analysis.isAnalysisActive(); }
    uint32_t hasLostSamples() const override { return analysis.hasLostSamples(); }
    velmora::AnalysisSnapshot getReferenceSnapshot() const override
    {
        return analysis.getReferenceSnapshot();
    }
    velmora::ReferenceStatus getReferenceStatus() const override
    {
        return analysis.getReferenceStatus();
    }

    // Read-only views for tools and tests.
    int32_t getRestartGeneration() const { return analysis.getRestartGeneration(); }
    double getHostSampleRate() const { return analysis.getHostSampleRate(); }
    velmora::InputMode getInputMode() const { return analysis.getInputMode(); }
    double getChainSampleRate() const { return chain.chainSampleRate; }
    uint32_t getCapturePending() const { return analysis.getCapturePending(); }
    int32_t getSeenGeneration() const { return analysis.getSeenGeneration(); }
    bool isAnalysisRestartPending() const { return analysis.isAnalysisRestartPending(); }
    uint64_t getAnalysisTickCount() const { return analysis.getTickCount(); }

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
    std::atomic<float> parameterStore[velmora::kParameterCount];
    // The live analysis, the reference and their thread, started last in the constructor.
    velmora::AnalysisEngine analysis;
};

END_NAMESPACE_DISTRHO
