#include "Velmora.hpp"

#include <cmath>
#include <cstring>

START_NAMESPACE_DISTRHO

using namespace velmora;

Velmora::Velmora()
    : VelmoraAccess(kParameterCount, kProgramCount, kStateCount)
{
    // The chain and the snapshots start in their reset and empty states through their own
    // initialisers; the parameter store starts at the defaults, meters included.
    accumulator.reset(kFallbackSampleRate);
    const auto defaults = defaultParameterValues();
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameterStore[i].store(defaults[i]);

    // Last, so that the worker never sees a half-built object.
    analysisThread = std::thread([this] { worker.run(); });
}

Velmora::~Velmora()
{
    stopRequested.store(true);
    if (analysisThread.joinable())
        analysisThread.join();
}

// ---------------------------------------------------------------------------------------------
// Description

void Velmora::initAudioPort(bool input, uint32_t index, AudioPort& port)
{
    Plugin::initAudioPort(input, index, port);
    port.groupId = kPortGroupStereo;
}

void Velmora::initParameter(uint32_t index, Parameter& parameter)
{
    if (index >= kParameterCount)
        return;
    const ParameterInfo& row = kParameters[index];
    parameter.name = row.name;
    parameter.symbol = row.symbol;
    parameter.unit = row.unit;
    parameter.ranges.def = row.defaultValue;
    parameter.ranges.min = row.minValue;
    parameter.ranges.max = row.maxValue;

    switch (row.kind)
    {
    case ParameterKind::Output:
        parameter.hints = kParameterIsOutput;
        break;
    case ParameterKind::Integer:
        parameter.hints = kParameterIsAutomatable | kParameterIsInteger;
        break;
    case ParameterKind::Switch:
        parameter.hints = kParameterIsAutomatable | kParameterIsInteger | kParameterIsBoolean;
        break;
    case ParameterKind::Continuous:
        parameter.hints = kParameterIsAutomatable;
        break;
    }
    if (index == kParamBypass)
        parameter.designation = kParameterDesignationBypass;
}

void Velmora::initProgramName(uint32_t index, String& programName)
{
    if (index < kProgramCount)
        programName = kProgramNames[index];
}

void Velmora::initState(uint32_t index, State& state)
{
    state.key = kStateKeys[index < kStateCount ? index : kStateReference];
    state.defaultValue = "";
}

// ---------------------------------------------------------------------------------------------
// Parameters and programs

float Velmora::getParameterValue(uint32_t index) const { return readParameter(index); }

void Velmora::setParameterValue(uint32_t index, float value)
{
    if (index >= kInputParameterCount || !std::isfinite(value))
        return;
    parameterStore[index].exchange(limitParameter(index, value));
}

void Velmora::loadProgram(uint32_t index)
{
    if (index >= kProgramCount)
        return;
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        setParameterValue(i, kParameters[i].defaultValue);
    setParameterValue(kParamRole, static_cast<float>(index));
}

// ---------------------------------------------------------------------------------------------
// States and engine access

String Velmora::getState(const char* key) const
{
    if (key != nullptr && std::strcmp(key, kStateKeys[kStateReference]) == 0)
    {
        std::lock_guard<std::mutex> lock(analysisMutex);
        return String(referencePath.c_str());
    }
    return String();
}

void Velmora::setState(const char* key, const char* value)
{
    if (key == nullptr)
        return;
    const bool hasValue = value != nullptr && value[0] != '\0';

    if (std::strcmp(key, kStateKeys[kStateAnalyze]) == 0)
    {
        if (!hasValue)
            return;
        // Generation first: a worker that sees the flag also sees the restart.
        restartGeneration.fetch_add(1);
        analysisActive.exchange(true);
    }
    else if (std::strcmp(key, kStateKeys[kStateCancel]) == 0)
    {
        if (hasValue)
            analysisActive.exchange(false);
    }
    else if (std::strcmp(key, kStateKeys[kStateReference]) == 0)
    {
        // The path is in place before the request is raised, so the worker reads the new one.
        analysisActive.exchange(false);
        {
            std::lock_guard<std::mutex> lock(analysisMutex);
            referencePath = hasValue ? value : "";
            referenceSnapshot = emptySnapshot();
        }
        referenceStatus.exchange(hasValue ? 1 : 0);
        referenceRequested.exchange(hasValue);
    }
}

AnalysisSnapshot Velmora::getAnalysisSnapshot() const
{
    std::lock_guard<std::mutex> lock(analysisMutex);
    return liveSnapshot;
}

float Velmora::readParameter(uint32_t index) const
{
    return index < kParameterCount ? parameterStore[index].load() : 0.0f;
}

bool Velmora::isAnalysisActive() const { return analysisActive.load(); }

uint32_t Velmora::hasLostSamples() const { return captureRing.lostFrames.load(); }

AnalysisSnapshot Velmora::getReferenceSnapshot() const
{
    std::lock_guard<std::mutex> lock(analysisMutex);
    return referenceSnapshot;
}

int32_t Velmora::getReferenceStatus() const { return referenceStatus.load(); }

// ---------------------------------------------------------------------------------------------
// Host notifications

void Velmora::activationSequence(double rate)
{
    chain.resetChain(rate);
    hostSampleRate.exchange(rate);
    // After the rate: a worker that sees the new generation also sees the new rate.
    restartGeneration.fetch_add(1);
}

void Velmora::activate() { activationSequence(getSampleRate()); }

void Velmora::sampleRateChanged(double newSampleRate) { activationSequence(newSampleRate); }

void Velmora::ioChanged(uint16_t numInputs, uint16_t /*numOutputs*/)
{
    inputMode.exchange(numInputs == 1 ? 1 : 2);
    restartGeneration.fetch_add(1);
}

// ---------------------------------------------------------------------------------------------
// Audio

void Velmora::run(const float** inputs, float** outputs, uint32_t frames)
{
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
    {
        const float value = parameterStore[i].load();
        if (std::isfinite(value))
            chain.targetValues[i] = limitParameter(i, value);
    }
    chain.resetMeters();

    // The raw input goes to the analysis before the chain touches anything; a mono input is
    // captured as two equal channels.
    const int32_t mode = inputMode.load();
    if (frames != 0 && analysisActive.load())
        captureRing.pushBlock(inputs[0], mode >= 2 ? inputs[1] : inputs[0], frames);

    chain.processBlock(inputs, outputs, frames, static_cast<InputMode>(mode));

    parameterStore[kParamInPeak].exchange(chain.meters.inPeakDb);
    parameterStore[kParamOutPeak].exchange(chain.meters.outPeakDb);
    parameterStore[kParamReduction].exchange(chain.meters.reductionDb);
    parameterStore[kParamEssReduction].exchange(chain.meters.essReductionDb);
}

// ---------------------------------------------------------------------------------------------

Plugin* createPlugin() { return new Velmora(); }

END_NAMESPACE_DISTRHO
