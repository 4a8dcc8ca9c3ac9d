// A small CLAP host on the interface headers the framework ships: the entry, the plug-in
// factory, one or more instances with their params, state and audio-ports extensions, audio
// processed in host-sized blocks with parameter events, and states moved through streams that
// take or give as many bytes per call as a test says.
//
// Threads: everything on the test's thread except `process`, which a test may run on a thread
// of its own while nothing else touches the instance; it allocates nothing and takes no lock on
// the host's side.
#pragma once

#include "HostSupport.hpp"

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::host::clap
{

// The entry initialised and its plug-in factory, for the length of a test.
class LoadedModule
{
public:
    explicit LoadedModule(const char* path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::string& error() const { return error_; }
    const clap_plugin_factory_t* factory() const { return factory_; }
    const char* pluginId() const { return pluginId_; }

private:
    host::Module library_;
    std::string error_;
    const clap_plugin_entry_t* entry_ = nullptr;
    const clap_plugin_factory_t* factory_ = nullptr;
    const char* pluginId_ = nullptr;
};

// One parameter event as the host sends it: plain value, time within the block, and the event
// space (the core one unless a test says otherwise).
struct Event
{
    clap_id param;
    uint32_t time;
    double value;
    uint16_t space = CLAP_CORE_EVENT_SPACE_ID;
};

// The events of one block in each direction; fixed capacity, so a block never allocates.
class InputEvents
{
public:
    static constexpr uint32_t kCapacity = 64;

    InputEvents();
    void set(const Event* events, size_t count);
    const clap_input_events_t* list() const { return &list_; }

private:
    static uint32_t CLAP_ABI size(const clap_input_events_t* list);
    static const clap_event_header_t* CLAP_ABI get(const clap_input_events_t* list, uint32_t index);

    clap_input_events_t list_;
    std::array<clap_event_param_value_t, kCapacity> events_{};
    uint32_t count_ = 0;
};

// What the plug-in pushed of one parameter event: a value, or a gesture's begin or end.
struct Received
{
    uint16_t type; // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN or _GESTURE_END
    clap_id param;
    double value; // values only
};

class OutputEvents
{
public:
    static constexpr uint32_t kCapacity = 64;

    OutputEvents();
    void clear() { count_ = receivedCount_ = 0; }
    const clap_output_events_t* list() const { return &list_; }
    // The last value the plug-in pushed for the parameter in this block, if any.
    bool last(clap_id param, double* value) const;
    // The block's values and gestures in the order the plug-in pushed them.
    uint32_t receivedCount() const { return receivedCount_; }
    const Received& received(uint32_t index) const { return received_[index]; }

private:
    static bool CLAP_ABI tryPush(const clap_output_events_t* list,
                                 const clap_event_header_t* event);

    clap_output_events_t list_;
    std::array<clap_event_param_value_t, kCapacity> events_{};
    uint32_t count_ = 0;
    std::array<Received, kCapacity> received_{};
    uint32_t receivedCount_ = 0;
};

class Plugin
{
public:
    explicit Plugin(LoadedModule& module);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& error() const { return error_; }
    const clap_plugin_t* plugin() const { return plugin_; }
    const clap_plugin_params_t* params() const { return params_; }
    const clap_plugin_audio_ports_t* ports() const { return ports_; }

    // The ids of the plug-in's 24 parameters in the table's order and the bypass one.
    clap_id id(uint32_t index) const { return ids_[index]; }
    clap_id bypassId() const { return bypassId_; }
    double value(clap_id id) const;

    bool activate(uint32_t maxFrames);
    // Processing stopped and the instance deactivated, when it was active.
    void deactivate();
    clap_process_status process(const float* inLeft, const float* inRight, float* outLeft,
                                float* outRight, uint32_t frames, const Event* events,
                                size_t eventCount, OutputEvents& output);
    // Applies events outside processing, as a host does while the plug-in is inactive.
    void flush(const Event* events, size_t eventCount, OutputEvents& output);

    // The state through a stream that moves at most `pieceBytes` bytes per call.
    bool save(std::string* state, size_t pieceBytes = SIZE_MAX);
    bool load(const std::string& state, size_t pieceBytes = SIZE_MAX);

    // Host extensions offered from now on (an editor's host adds its own): `lookup` answers the
    // plug-in's get_extension with `context`, which the extension's callbacks find again
    // through `extensionContext`. Without it the host offers none.
    using ExtensionLookup = const void* (*)(void* context, const char* id);
    void setHostExtensions(ExtensionLookup lookup, void* context);
    static void* extensionContext(const clap_host_t* host);

private:
    clap_host_t host_{};
    ExtensionLookup lookup_ = nullptr;
    void* lookupContext_ = nullptr;
    std::string error_;
    const clap_plugin_t* plugin_ = nullptr;
    bool initialised_ = false;
    bool active_ = false;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    const clap_plugin_audio_ports_t* ports_ = nullptr;
    std::array<clap_id, kParameterCount> ids_{};
    clap_id bypassId_ = CLAP_INVALID_ID;

    InputEvents input_;
    const float* inputChannels_[2] = {};
    float* outputChannels_[2] = {};
    clap_audio_buffer_t inputBuffer_{};
    clap_audio_buffer_t outputBuffer_{};
    clap_process_t process_{};
    int64_t steadyTime_ = 0;
};

// Plays `input` through an active instance in blocks of kHostBlockSizes; `eventsAt` gives each
// block's events (block index, first frame), `onOutput` sees each block's output events.
template <typename EventsAt, typename OnOutput>
StereoBuffer play(Plugin& plugin, const StereoBuffer& input, EventsAt eventsAt, OnOutput onOutput,
                  size_t* blocks)
{
    StereoBuffer out;
    out.left.resize(input.frames());
    out.right.resize(input.frames());
    OutputEvents output;
    size_t block = 0;
    for (size_t start = 0; start < input.frames(); ++block)
    {
        const uint32_t frames = blockAt(block, start, input.frames());
        const std::vector<Event> events = eventsAt(block, start);
        const clap_process_status status = plugin.process(
            input.left.data() + start, input.right.data() + start, out.left.data() + start,
            out.right.data() + start, frames, events.data(), events.size(), output);
        if (status == CLAP_PROCESS_ERROR)
        {
            ADD_FAILURE() << "process failed at block " << block;
            return {};
        }
        onOutput(block, start, frames, output);
        start += frames;
    }
    if (blocks != nullptr)
        *blocks = block;
    return out;
}

} // namespace velmora::host::clap
