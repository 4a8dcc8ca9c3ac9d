// The CLAP binary's entry point. This file compiles the framework's CLAP wrapper under a private
// name for its entry and exports our own, which forwards everything but mends what the wrapper
// gets wrong before a host sees it:
// - the descriptor's version and URL are empty, so a CLAP host would list the plug-in without a
//   version while the VST3 and LV2 builds report theirs: the factory hands out a copy with the
//   product's version and the plug-in's home page;
// - the state loader only parses correctly when every read returns the 511 bytes it asks for,
//   and the saver resends its buffer from the start after a partial write: a host that streams
//   in smaller pieces gets a failed load, a load that reports success with every setting lost,
//   or a saved project that silently holds the wrong bytes. Our state extension moves whole
//   states between the host's stream and a memory buffer in whatever pieces the host uses;
// - parameter events are applied whatever their event space, so another space's event that
//   shares the core's type number would set a parameter from foreign data: the wrapper only
//   sees the core space's events;
// - the audio ports are declared as a stereo group but the wrapper compares the group with the
//   port id it has already offset, so no port type reaches the host: we fill it in;
// - nothing a host passes is checked before it is used as an index: a parameter event's id is
//   written into two arrays of the parameter count, audio buffers are copied into arrays of the
//   port's two channels whatever their count, and the parameter queries look up any id. Here
//   an event with an unknown id is dropped, a query for one fails, and a process call whose
//   buffers are not the declared stereo pair (or are missing) fails without touching audio.
#define clap_entry velmoraFrameworkClapEntry
#include "DistrhoPluginMain.cpp"
#undef clap_entry

#include "Constants.hpp"
#include "Parameters.hpp"
#include "Version.hpp"

#include <algorithm>
#include <cstring>
#include <string>

START_NAMESPACE_DISTRHO

namespace
{

// Filled by init from the plug-in's own answers; read by the host from any thread afterwards.
clap_plugin_descriptor_t gDescriptor{};
String gHomePage;

const clap_plugin_entry_t& frameworkEntry()
{
    return velmoraFrameworkClapEntry;
}

const clap_plugin_factory_t* frameworkFactory()
{
    return static_cast<const clap_plugin_factory_t*>(
        frameworkEntry().get_factory(CLAP_PLUGIN_FACTORY_ID));
}

uint32_t CLAP_ABI getPluginCount(const clap_plugin_factory_t*)
{
    return frameworkFactory()->get_plugin_count(frameworkFactory());
}

const clap_plugin_descriptor_t* CLAP_ABI getPluginDescriptor(const clap_plugin_factory_t*,
                                                             uint32_t index)
{
    return index == 0 ? &gDescriptor : nullptr;
}

// ---------------------------------------------------------------------------------------------
// State: whole states through memory, the host's stream in whatever pieces it takes or gives.

// The wrapper's saver writes its whole state in one call to a stream that accepts everything,
// and its loader parses correctly when each read returns all it asks for until the end.
struct MemoryOutput
{
    clap_ostream_t stream{this, write};
    std::string bytes;

    static int64_t CLAP_ABI write(const clap_ostream_t* stream, const void* buffer, uint64_t size)
    {
        auto* self = static_cast<MemoryOutput*>(stream->ctx);
        self->bytes.append(static_cast<const char*>(buffer), size);
        return static_cast<int64_t>(size);
    }
};

struct MemoryInput
{
    clap_istream_t stream{this, read};
    std::string bytes;
    size_t position = 0;

    static int64_t CLAP_ABI read(const clap_istream_t* stream, void* buffer, uint64_t size)
    {
        auto* self = static_cast<MemoryInput*>(stream->ctx);
        const size_t count = std::min<size_t>(size, self->bytes.size() - self->position);
        std::memcpy(buffer, self->bytes.data() + self->position, count);
        self->position += count;
        return static_cast<int64_t>(count);
    }
};

bool CLAP_ABI stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream)
{
    try
    {
        MemoryOutput state;
        if (!clap_plugin_state_save(plugin, &state.stream))
            return false;
        // A stream may take fewer bytes than offered; what it took is gone, the rest follows.
        for (size_t written = 0; written < state.bytes.size();)
        {
            const int64_t count =
                stream->write(stream, state.bytes.data() + written, state.bytes.size() - written);
            if (count <= 0)
                return false;
            written += static_cast<size_t>(count);
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CLAP_ABI stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream)
{
    try
    {
        // The stream holds exactly one saved state: everything up to its end is ours.
        MemoryInput state;
        char piece[4096];
        for (;;)
        {
            const int64_t count = stream->read(stream, piece, sizeof piece);
            if (count < 0)
                return false;
            if (count == 0)
                break;
            state.bytes.append(piece, static_cast<size_t>(count));
        }
        return clap_plugin_state_load(plugin, &state.stream);
    }
    catch (...)
    {
        return false;
    }
}

const clap_plugin_state_t gState = {stateSave, stateLoad};

// ---------------------------------------------------------------------------------------------
// Events: only the core space's parameter values reach the wrapper.

// The host's input events as the wrapper should see them: those of the core space, in order.
// Lives on the stack of the call that hands it out; allocates nothing, so the audio thread may
// build one per block. The wrapper reads the events front to back, so a cursor that remembers
// where the last answer was found keeps every lookup short.
class CoreEvents
{
public:
    explicit CoreEvents(const clap_input_events_t* hostEvents) : host(hostEvents)
    {
        if (host == nullptr)
            return;
        hostCount = host->size(host);
        for (uint32_t i = 0; i < hostCount; ++i)
            count += isCore(host->get(host, i));
    }
    CoreEvents(const CoreEvents&) = delete;
    CoreEvents& operator=(const CoreEvents&) = delete;

    const clap_input_events_t* events() { return host != nullptr ? &list : nullptr; }

private:
    // A core event the wrapper may see: a parameter value, whole, that names one of the
    // parameters a host may set (the meters are read-only). The wrapper has no use for any other
    // event of this plug-in (it takes no notes or MIDI), and it reports the sizes of modulation,
    // gesture and transport events as faults on the console, once per event per block.
    static bool isCore(const clap_event_header_t* event)
    {
        if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID ||
            event->type != CLAP_EVENT_PARAM_VALUE)
            return false;
        if (event->size != sizeof(clap_event_param_value_t))
            return false;
        const auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
        return value->param_id < velmora::kInputParameterCount;
    }

    static uint32_t CLAP_ABI size(const clap_input_events_t* list)
    {
        return static_cast<const CoreEvents*>(list->ctx)->count;
    }

    static const clap_event_header_t* CLAP_ABI get(const clap_input_events_t* list, uint32_t index)
    {
        auto* self = static_cast<CoreEvents*>(list->ctx);
        if (index >= self->count)
            return nullptr;
        if (index < self->nextIndex)
        {
            self->nextIndex = 0;
            self->nextHostIndex = 0;
        }
        while (self->nextHostIndex < self->hostCount)
        {
            const clap_event_header_t* event = self->host->get(self->host, self->nextHostIndex++);
            if (isCore(event) && self->nextIndex++ == index)
                return event;
        }
        return nullptr;
    }

    const clap_input_events_t* host;
    clap_input_events_t list{this, size, get};
    uint32_t hostCount = 0;
    uint32_t count = 0;
    uint32_t nextIndex = 0;     // the core event that the next host event may be
    uint32_t nextHostIndex = 0; // the host event to look at next
};

// One buffer of the declared stereo pair, every channel present.
bool isStereoPair(const clap_audio_buffer_t* buffers, uint32_t count)
{
    if (buffers == nullptr || count != 1 || buffers[0].channel_count != 2 ||
        buffers[0].data32 == nullptr)
        return false;
    return buffers[0].data32[0] != nullptr && buffers[0].data32[1] != nullptr;
}

clap_process_status CLAP_ABI process(const clap_plugin_t* plugin, const clap_process_t* data)
{
    if (data == nullptr)
        return CLAP_PROCESS_ERROR;
    // The wrapper copies every channel of every buffer into arrays made for our two, before it
    // checks their number.
    if (data->frames_count != 0 &&
        (!isStereoPair(data->audio_inputs, data->audio_inputs_count) ||
         !isStereoPair(data->audio_outputs, data->audio_outputs_count)))
        return CLAP_PROCESS_ERROR;
    CoreEvents coreEvents(data->in_events);
    clap_process_t coreOnly = *data;
    coreOnly.in_events = coreEvents.events();
    return clap_plugin_process(plugin, &coreOnly);
}

void CLAP_ABI flushParameters(const clap_plugin_t* plugin, const clap_input_events_t* in,
                              const clap_output_events_t* out)
{
    CoreEvents coreEvents(in);
    clap_plugin_params_flush(plugin, coreEvents.events(), out);
}

// The wrapper looks any index up in its parameter tables; ours are the ids 0..23.
bool knownParameter(clap_id id)
{
    return id < velmora::kParameterCount;
}

bool CLAP_ABI parameterInfo(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info)
{
    return knownParameter(index) && info != nullptr &&
           clap_plugin_params_get_info(plugin, index, info);
}

bool CLAP_ABI parameterValue(const clap_plugin_t* plugin, clap_id id, double* value)
{
    return knownParameter(id) && value != nullptr &&
           clap_plugin_params_get_value(plugin, id, value);
}

bool CLAP_ABI valueToText(const clap_plugin_t* plugin, clap_id id, double value, char* display,
                          uint32_t size)
{
    return knownParameter(id) && display != nullptr && size != 0 &&
           clap_plugin_params_value_to_text(plugin, id, value, display, size);
}

bool CLAP_ABI textToValue(const clap_plugin_t* plugin, clap_id id, const char* display,
                          double* value)
{
    return knownParameter(id) && display != nullptr && value != nullptr &&
           clap_plugin_params_text_to_value(plugin, id, display, value);
}

const clap_plugin_params_t gParams = {
    clap_plugin_params_count, parameterInfo, parameterValue,
    valueToText,              textToValue,   flushParameters,
};

// ---------------------------------------------------------------------------------------------
// Audio ports: the port type of the declared group.

// The wrapper numbers a grouped port with its group id plus this offset.
constexpr uint32_t kFrameworkGroupPortIdOffset = 0x80000000u;

bool CLAP_ABI audioPortInfo(const clap_plugin_t* plugin, uint32_t index, bool isInput,
                            clap_audio_port_info_t* info)
{
    if (info == nullptr || index >= clap_plugin_audio_ports_count(plugin, isInput) ||
        !clap_plugin_audio_ports_get(plugin, index, isInput, info))
        return false;
    if (info->port_type == nullptr)
    {
        // Unsigned, so the offset wraps back exactly as it wrapped on the way in.
        const uint32_t group = info->id - kFrameworkGroupPortIdOffset;
        if (group == kPortGroupStereo && info->channel_count == 2)
            info->port_type = CLAP_PORT_STEREO;
        else if (group == kPortGroupMono && info->channel_count == 1)
            info->port_type = CLAP_PORT_MONO;
    }
    return true;
}

const clap_plugin_audio_ports_t gAudioPorts = {clap_plugin_audio_ports_count, audioPortInfo};

// An absurd largest block would have the framework allocate for it; nothing else is checked
// here.
bool CLAP_ABI activate(const clap_plugin_t* plugin, double sampleRate, uint32_t minFrames,
                       uint32_t maxFrames)
{
    if (maxFrames > velmora::kMaxHostBlockFrames)
        return false;
    try
    {
        return clap_plugin_activate(plugin, sampleRate, minFrames, maxFrames);
    }
    catch (...)
    {
        return false;
    }
}

const void* CLAP_ABI getExtension(const clap_plugin_t* plugin, const char* id)
{
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &gState;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &gParams;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0)
        return &gAudioPorts;
    return clap_plugin_get_extension(plugin, id);
}

// ---------------------------------------------------------------------------------------------
// Factory and entry.

const clap_plugin_t* CLAP_ABI createPlugin(const clap_plugin_factory_t*, const clap_host_t* host,
                                           const char* pluginId)
{
    const clap_plugin_t* plugin =
        frameworkFactory()->create_plugin(frameworkFactory(), host, pluginId);
    // The wrapper allocates each clap_plugin_t on the heap, so the object itself is writable;
    // hosts read the descriptor through it as well as through the factory.
    if (plugin != nullptr)
    {
        auto* mended = const_cast<clap_plugin_t*>(plugin);
        mended->desc = &gDescriptor;
        mended->process = process;
        mended->activate = activate;
        mended->get_extension = getExtension;
    }
    return plugin;
}

const clap_plugin_factory_t gFactory = {getPluginCount, getPluginDescriptor, createPlugin};

bool CLAP_ABI clapInit(const char* pluginPath)
{
    if (!frameworkEntry().init(pluginPath))
        return false;
    const clap_plugin_descriptor_t* framework =
        frameworkFactory()->get_plugin_descriptor(frameworkFactory(), 0);
    if (framework == nullptr || sPlugin == nullptr)
        return false;

    gHomePage = sPlugin->getHomePage();

    gDescriptor = *framework;
    gDescriptor.version = velmora::kVersionText;
    gDescriptor.url = gHomePage.buffer();
    return true;
}

void CLAP_ABI clapDeinit()
{
    frameworkEntry().deinit();
}

const void* CLAP_ABI clapGetFactory(const char* factoryId)
{
    return std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &gFactory : nullptr;
}

} // namespace

END_NAMESPACE_DISTRHO

DISTRHO_PLUGIN_EXPORT
const clap_plugin_entry_t clap_entry = {CLAP_VERSION, DISTRHO_NAMESPACE::clapInit,
                                        DISTRHO_NAMESPACE::clapDeinit,
                                        DISTRHO_NAMESPACE::clapGetFactory};
