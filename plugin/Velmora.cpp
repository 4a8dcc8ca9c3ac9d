/*
 * Ties the framework's callbacks to a parameter table, an audio chain and an analysis engine.
 * Parameter values live in one array of atomics: setters and programs write its inputs, each audio
 * block copies those into the chain's targets, and the block's meter readings go back into the
 * same array. States are either commands to the analysis or the reference path. Activation and a
 * rate change share one sequence that resets the chain, then restarts the analysis.
 */
#include "Velmora.hpp"

#include <cmath>
#include <cstring>

START_NAMESPACE_DISTRHO

using namespace velmora;

Velmora::Velmora() : VelmoraAccess(kParameterCount, kProgramCount, kStateCount)
{
    // The chain and the analysis start in their reset and empty states through their own
    // initialisers; the parameter store starts at the defaults, meters included.
    const auto defaults = defaultParameterValues();
    // Unlike the later loops, which stop at the inputs, this one covers the meters too, since they
    // can be read before the first block has run.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameterStore[i].store(defaults[i]);

    // Last, so that the worker never sees a half-built object.
    analysis.startThread();
}

Velmora::~Velmora()
{
    analysis.stop();
}

// ---------------------------------------------------------------------------------------------
// Description

void Velmora::initAudioPort(bool input, uint32_t index, AudioPort& port)
{
    // The framework's own description goes in first, so the group set after it has the last word.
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
    // Only the designation is set, so the name, range and hints from the table row stay while the
    // host can tie its own bypass control to this parameter.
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
    // An index past the table falls back to the reference key, so the lookup stays in bounds.
    state.key = kStateKeys[index < kStateCount ? index : kStateReference];
    state.defaultValue = "";
}

// ---------------------------------------------------------------------------------------------
// Parameters and programs

float Velmora::getParameterValue(uint32_t index) const
{
    return readParameter(index);
}

void Velmora::setParameterValue(uint32_t index, float value)
{
    // The bound is the input count, so a host cannot overwrite the meters. A NaN or infinite value
    // is dropped and the previous one stays.
    if (index >= kInputParameterCount || !std::isfinite(value))
        return;
    parameterStore[index].exchange(limitParameter(index, value));
}

void Velmora::loadProgram(uint32_t index)
{
    if (index >= kProgramCount)
        return;
    const ParameterSet defaults = defaultParameterSet();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        setParameterValue(i, defaults[i]);
    // Set after the loop, which would otherwise put the role back to its default. Program 1, for
    // example, asks for role 1.0 on top of the defaults.
    setParameterValue(kParamRole, static_cast<float>(index));
}

// ---------------------------------------------------------------------------------------------
// States and engine access

String Velmora::getState(const char* key) const
{
    if (key != nullptr && std::strcmp(key, kStateKeys[kStateReference]) == 0)
        return String(analysis.getReferencePath().c_str());
    // The command states read back empty, so a saved session that returns them to setState starts
    // or cancels nothing.
    return String();
}

void Velmora::setState(const char* key, const char* value)
{
    if (key == nullptr)
        return;
    const bool hasValue = value != nullptr && value[0] != '\0';

    if (std::strcmp(key, kStateKeys[kStateAnalyze]) == 0)
    {
        // Any non-empty text triggers the command; its content is not looked at.
        if (hasValue)
            analysis.requestAnalysis();
    }
    else if (std::strcmp(key, kStateKeys[kStateCancel]) == 0)
    {
        if (hasValue)
            analysis.cancelAnalysis();
    }
    else if (std::strcmp(key, kStateKeys[kStateReference]) == 0)
    {
        // Unlike the commands, a null or empty value is not ignored here: it reaches the engine as
        // an empty path.
        analysis.setReferencePath(hasValue ? value : "");
    }
}

float Velmora::readParameter(uint32_t index) const
{
    return index < kParameterCount ? parameterStore[index].load() : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Host notifications

void Velmora::activationSequence(double rate)
{
    chain.resetChain(rate);
    analysis.restartFor(rate);
}

void Velmora::activate()
{
    activationSequence(getSampleRate());
}

void Velmora::sampleRateChanged(double newSampleRate)
{
    activationSequence(newSampleRate);
}

void Velmora::ioChanged(uint16_t numInputs, uint16_t /*numOutputs*/)
{
    analysis.setInputMode(numInputs == 1 ? kInputMono : kInputStereo);
}

// ---------------------------------------------------------------------------------------------
// Audio

void Velmora::run(const float** inputs, float** outputs, uint32_t frames)
{
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
    {
        // Loaded once, so the value checked is the value used even if another thread stores a new
        // one in between. A non-finite value leaves the chain's earlier target in place.
        const float value = parameterStore[i].load();
        if (std::isfinite(value))
            chain.targetValues[i] = limitParameter(i, value);
    }
    chain.resetMeters();

    // The raw input goes to the analysis before the chain touches anything; both see the same
    // input mode for the whole block.
    const InputMode mode = analysis.getInputMode();
    // A host may pass the same buffers for input and output, so after processBlock the inputs
    // could already hold processed audio.
    analysis.captureBlock(inputs, frames, mode);

    chain.processBlock(inputs, outputs, frames, mode);

    // Stored directly, because setParameterValue refuses the meter indices.
    parameterStore[kParamInPeak].exchange(chain.meters.inPeakDb);
    parameterStore[kParamOutPeak].exchange(chain.meters.outPeakDb);
    parameterStore[kParamReduction].exchange(chain.meters.reductionDb);
    parameterStore[kParamEssReduction].exchange(chain.meters.essReductionDb);
}

// ---------------------------------------------------------------------------------------------

Plugin* createPlugin()
{
    return new Velmora();
}

END_NAMESPACE_DISTRHO
