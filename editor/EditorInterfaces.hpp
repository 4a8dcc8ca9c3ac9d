// The editor's two ways out of its window: the engine it reads (copies out of the plug-in
// object) and the host it writes to (parameter gestures, state values, the file browser and
// repaints). The framework editor adapts the real ones; tests and tools supply their own.
// Editor thread only.
#pragma once

#include "AnalysisSnapshot.hpp"
#include "EngineCodes.hpp"

#include <cstdint>

namespace velmora
{

// The plug-in's engine-access operations as the editor sees them. The real editor adapts the
// plug-in object's access interface to this; each call copies out of the engine.
class EngineView
{
public:
    virtual ~EngineView() = default;

    virtual AnalysisSnapshot getAnalysisSnapshot() const = 0;
    // Any of the 24 parameter values, meters included; 0 beyond the table.
    virtual float readParameter(uint32_t index) const = 0;
    virtual bool isAnalysisActive() const = 0;
    // Frames dropped since the live analysis last restarted; 0 means none.
    virtual uint32_t hasLostSamples() const = 0;
    virtual AnalysisSnapshot getReferenceSnapshot() const = 0;
    virtual ReferenceStatus getReferenceStatus() const = 0;
};

// EngineView over any object that offers the six access operations under the same names, such
// as the plug-in object itself; it only forwards, so it may be made afresh on every tick.
template <class Access> class EngineViewOf final : public EngineView
{
public:
    explicit EngineViewOf(const Access& engineAccess) : access(engineAccess) {}

    AnalysisSnapshot getAnalysisSnapshot() const override { return access.getAnalysisSnapshot(); }
    float readParameter(uint32_t index) const override { return access.readParameter(index); }
    bool isAnalysisActive() const override { return access.isAnalysisActive(); }
    uint32_t hasLostSamples() const override { return access.hasLostSamples(); }
    AnalysisSnapshot getReferenceSnapshot() const override { return access.getReferenceSnapshot(); }
    ReferenceStatus getReferenceStatus() const override { return access.getReferenceStatus(); }

private:
    const Access& access;
};

// What the workflow asks of the framework: the host must see every parameter change inside an
// edit gesture, and commands to the engine travel as state values.
class EditorHost
{
public:
    virtual ~EditorHost() = default;

    // Begins (true) or ends (false) the host's edit gesture on a parameter.
    virtual void editParameter(uint32_t index, bool started) = 0;
    virtual void setParameterValue(uint32_t index, float value) = 0;
    virtual void setState(const char* key, const char* value) = 0;
    // Opens the native browser for one existing file, starting in the current directory with
    // the default filters; false when it could not be opened.
    virtual bool openFileBrowser(const char* title) = 0;
    virtual void repaint() = 0;
};

} // namespace velmora
