// What the editor may read directly from the plug-in object (same process, direct access).
// Every operation is cheap, copies out of the engine and may be called at any rate from the
// editor thread.
#pragma once

#include "DistrhoPlugin.hpp"

#include "AnalysisSnapshot.hpp"
#include "EngineCodes.hpp"

#include <cstdint>

START_NAMESPACE_DISTRHO

class VelmoraAccess : public Plugin
{
public:
    VelmoraAccess(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount)
        : Plugin(parameterCount, programCount, stateCount)
    {
    }

    // A copy of the live snapshot, taken under the analysis mutex.
    virtual velmora::AnalysisSnapshot getAnalysisSnapshot() const = 0;
    // Any of the 24 parameter values, meters included; 0 beyond the table.
    virtual float readParameter(uint32_t index) const = 0;
    virtual bool isAnalysisActive() const = 0;
    // Frames dropped since the live analysis last restarted; 0 means none.
    virtual uint32_t hasLostSamples() const = 0;
    // A copy of the reference snapshot, taken under the analysis mutex.
    virtual velmora::AnalysisSnapshot getReferenceSnapshot() const = 0;
    virtual velmora::ReferenceStatus getReferenceStatus() const = 0;
};

END_NAMESPACE_DISTRHO
