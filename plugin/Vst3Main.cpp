// The VST3 binary's entry point. This file compiles the framework's VST3 wrapper under a private
// name for its factory and exports our own, which hands out the wrapper's objects with the
// calls mended that the wrapper gets wrong when a host's input is not what it expects:
// - states: the loader parses correctly only when every read returns all it asks for, and the
//   saver assumes every write takes all it offers; a host whose stream moves smaller pieces
//   gets a load that reports success with settings lost, or a saved project that repeats its
//   first piece. Component and controller states move whole between the host's stream and
//   memory here, in whatever pieces the host uses;
// - parameter changes in `process`: the wrapper stops reading a block's changes at the first
//   unknown id, so the valid ones queued after it are lost; here it only ever sees the known
//   ones. The controller's calls answer an unknown id with an error instead of success;
// - audio: the wrapper allocates a scratch buffer of the host's announced largest block, then
//   clears it for every block whatever the block's length, and uses the host's channel pointers
//   unchecked; an absurd announcement, a block longer than announced, one before any set-up or
//   one with missing channels is refused here;
// - bus queries with an index past the buses the plug-in has are refused, and the audio buses
//   stay switched on inside the wrapper, whose block loop reads past its table of them when one
//   is off.
//
// The processor the host receives is a small object of ours in front of the wrapper's, since
// the block limit belongs to each instance; everything else is the wrapper's own object with
// some of its calls replaced.
#define GetPluginFactory velmoraFrameworkGetPluginFactory
#include "DistrhoPluginMain.cpp"
#undef GetPluginFactory

#include "Constants.hpp"
#include "Parameters.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

START_NAMESPACE_DISTRHO

namespace
{

// ---------------------------------------------------------------------------------------------
// Streams: whole states through memory.

// A memory stream the wrapper reads from or writes to as it expects: reads return everything
// asked for until the end, writes take everything offered.
class MemoryStream
{
public:
    explicit MemoryStream(std::string initial = {}) : bytes(std::move(initial)) {}
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    v3_bstream** stream() { return reinterpret_cast<v3_bstream**>(&object); }
    std::string bytes;

private:
    struct Table
    {
        v3_funknown unknown;
        v3_bstream stream;
    };
    struct Interface
    {
        const Table* table;
        MemoryStream* owner;
    };

    static MemoryStream* self(void* object) { return static_cast<Interface*>(object)->owner; }
    static v3_result V3_API queryInterface(void* object, const v3_tuid iid, void** out)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid))
        {
            *out = object;
            return V3_OK;
        }
        *out = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static v3_result V3_API read(void* object, void* buffer, int32_t size, int32_t* done)
    {
        MemoryStream* s = self(object);
        if (buffer == nullptr || size < 0)
            return V3_INVALID_ARG;
        const size_t count = std::min<size_t>(size_t(size), s->bytes.size() - s->position);
        std::memcpy(buffer, s->bytes.data() + s->position, count);
        s->position += count;
        if (done != nullptr)
            *done = int32_t(count);
        return V3_OK;
    }
    static v3_result V3_API write(void* object, void* buffer, int32_t size, int32_t* done)
    {
        MemoryStream* s = self(object);
        if (buffer == nullptr || size < 0)
            return V3_INVALID_ARG;
        s->bytes.append(static_cast<const char*>(buffer), size_t(size));
        if (done != nullptr)
            *done = size;
        return V3_OK;
    }
    static v3_result V3_API seek(void* object, int64_t position, int32_t mode, int64_t* result)
    {
        MemoryStream* s = self(object);
        int64_t base = 0;
        if (mode == V3_SEEK_CUR)
            base = int64_t(s->position);
        else if (mode == V3_SEEK_END)
            base = int64_t(s->bytes.size());
        const int64_t target = base + position;
        if (target < 0 || target > int64_t(s->bytes.size()))
            return V3_INVALID_ARG;
        s->position = size_t(target);
        if (result != nullptr)
            *result = target;
        return V3_OK;
    }
    static v3_result V3_API tell(void* object, int64_t* position)
    {
        if (position == nullptr)
            return V3_INVALID_ARG;
        *position = int64_t(self(object)->position);
        return V3_OK;
    }

    static constexpr Table kTable = {{queryInterface, ref, unref}, {read, write, seek, tell}};
    Interface object{&kTable, this};
    size_t position = 0;
};

// Everything the host's stream holds from where it stands to its end, in whatever pieces its
// reads return; false when a read fails.
bool readWhole(v3_bstream** stream, std::string* out)
{
    if (stream == nullptr)
        return false;
    char piece[4096];
    for (;;)
    {
        int32_t done = 0;
        const v3_result result = v3_cpp_obj(stream)->read(stream, piece, sizeof piece, &done);
        if (result != V3_OK || done < 0 || done > int32_t(sizeof piece))
            return false;
        if (done == 0)
            return true;
        out->append(piece, size_t(done));
    }
}

// All of `bytes` into the host's stream, however little each write takes; false when a write
// fails or stops taking anything.
bool writeWhole(v3_bstream** stream, const std::string& bytes)
{
    if (stream == nullptr)
        return false;
    for (size_t written = 0; written < bytes.size();)
    {
        const size_t rest = std::min<size_t>(bytes.size() - written, INT32_MAX);
        int32_t done = 0;
        const v3_result result = v3_cpp_obj(stream)->write(
            stream, const_cast<char*>(bytes.data() + written), int32_t(rest), &done);
        if (result != V3_OK || done <= 0 || size_t(done) > rest)
            return false;
        written += size_t(done);
    }
    return true;
}

using StreamCall = v3_result(V3_API*)(void*, v3_bstream**);

v3_result loadThroughMemory(StreamCall frameworkLoad, void* self, v3_bstream** stream)
{
    try
    {
        MemoryStream state;
        if (!readWhole(stream, &state.bytes))
            return V3_INVALID_ARG;
        return frameworkLoad(self, state.stream());
    }
    catch (...)
    {
        return V3_NOMEM;
    }
}

v3_result saveThroughMemory(StreamCall frameworkSave, void* self, v3_bstream** stream)
{
    try
    {
        MemoryStream state;
        const v3_result result = frameworkSave(self, state.stream());
        if (result != V3_OK)
            return result;
        return writeWhole(stream, state.bytes) ? V3_OK : V3_INVALID_ARG;
    }
    catch (...)
    {
        return V3_NOMEM;
    }
}

// ---------------------------------------------------------------------------------------------
// Parameter ids: the wrapper's internal ones first, then ours in the table's order.

constexpr uint32_t kVst3ParameterCount = kVst3InternalParameterCount + velmora::kParameterCount;

bool knownId(v3_param_id id)
{
    return id < kVst3ParameterCount;
}

// What a host may set: the internal ones (the program) and our inputs; the meters are read-only.
bool settableId(v3_param_id id)
{
    return id < kVst3InternalParameterCount + velmora::kInputParameterCount;
}

// The host's parameter changes of one block as the wrapper should see them: the queues of
// settable ids, in order. Lives on the audio thread's stack for one call and allocates nothing.
class KnownChanges
{
public:
    static constexpr int32_t kCapacity = 256;

    explicit KnownChanges(v3_param_changes** hostChanges) : host(hostChanges)
    {
        if (host == nullptr)
            return;
        const int32_t hostCount = v3_cpp_obj(host)->get_param_count(host);
        for (int32_t i = 0; i < hostCount && count < kCapacity; ++i)
        {
            v3_param_value_queue** queue = v3_cpp_obj(host)->get_param_data(host, i);
            if (queue != nullptr && settableId(v3_cpp_obj(queue)->get_param_id(queue)))
                indices[count++] = i;
        }
    }
    KnownChanges(const KnownChanges&) = delete;
    KnownChanges& operator=(const KnownChanges&) = delete;

    v3_param_changes** changes() { return host != nullptr ? reinterpret_cast<v3_param_changes**>(&object) : nullptr; }

private:
    struct Table
    {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    struct Interface
    {
        const Table* table;
        KnownChanges* owner;
    };
    static KnownChanges* self(void* object) { return static_cast<Interface*>(object)->owner; }
    static v3_result V3_API queryInterface(void* object, const v3_tuid iid, void** out)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_param_changes_iid))
        {
            *out = object;
            return V3_OK;
        }
        *out = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static int32_t V3_API paramCount(void* object) { return self(object)->count; }
    static v3_param_value_queue** V3_API paramData(void* object, int32_t index)
    {
        KnownChanges* s = self(object);
        if (index < 0 || index >= s->count)
            return nullptr;
        return v3_cpp_obj(s->host)->get_param_data(s->host, s->indices[index]);
    }
    static v3_param_value_queue** V3_API addParamData(void*, v3_param_id*, int32_t*)
    {
        return nullptr; // input changes are the host's to fill
    }

    static constexpr Table kTable = {{queryInterface, ref, unref},
                                     {paramCount, paramData, addParamData}};
    v3_param_changes** host;
    Interface object{&kTable, this};
    int32_t count = 0;
    int32_t indices[kCapacity] = {};
};

// ---------------------------------------------------------------------------------------------
// The audio processor the host receives: ours, in front of the wrapper's.

class Processor;

// The one processor of each component, so that every query hands out the same object.
std::mutex gProcessorsMutex;
std::map<void*, Processor*> gProcessors; // by the component's interface pointer

// Switches the component's audio buses on in the wrapper; defined with the component's calls.
void enableAudioBuses(Processor* processor);

class Processor
{
public:
    // Takes over one reference to the wrapper's processor; `owner` is the component's interface
    // pointer, until the component goes.
    Processor(v3_audio_processor** framework, void* owner) : inner(framework), component(owner) {}

    void* component; // guarded by gProcessorsMutex
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // The interface pointer a host holds ("interface" is a macro in Windows headers).
    v3_audio_processor** hostHandle() { return reinterpret_cast<v3_audio_processor**>(&object); }
    void reference() { ++references; }

private:
    struct Table
    {
        v3_funknown unknown;
        v3_audio_processor proc;
    };
    struct Interface
    {
        const Table* table;
        Processor* owner;
    };
    static Processor* self(void* object) { return static_cast<Interface*>(object)->owner; }
    v3_audio_processor* framework() const { return v3_cpp_obj(inner); }

    static v3_result V3_API queryInterface(void* object, const v3_tuid iid, void** out)
    {
        Processor* s = self(object);
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_audio_processor_iid))
        {
            ++s->references;
            *out = object;
            return V3_OK;
        }
        // Anything else the wrapper's processor offers (the context requirements).
        return (*reinterpret_cast<v3_funknown**>(s->inner))->query_interface(s->inner, iid, out);
    }
    static uint32_t V3_API ref(void* object) { return ++self(object)->references; }
    static uint32_t V3_API unref(void* object);

    static v3_result V3_API setBusArrangements(void* object, v3_speaker_arrangement* inputs,
                                               int32_t inputCount, v3_speaker_arrangement* outputs,
                                               int32_t outputCount)
    {
        Processor* s = self(object);
        if (inputCount < 0 || outputCount < 0 || (inputCount > 0 && inputs == nullptr) ||
            (outputCount > 0 && outputs == nullptr))
            return V3_INVALID_ARG;
        const v3_result result = s->framework()->set_bus_arrangements(s->inner, inputs,
                                                                      inputCount, outputs,
                                                                      outputCount);
        // An arrangement the wrapper refuses can leave its channels switched off.
        enableAudioBuses(s);
        return result;
    }
    static v3_result V3_API getBusArrangement(void* object, int32_t direction, int32_t index,
                                              v3_speaker_arrangement* arrangement)
    {
        Processor* s = self(object);
        // One bus each way.
        if (index != 0 || arrangement == nullptr ||
            (direction != V3_INPUT && direction != V3_OUTPUT))
            return V3_INVALID_ARG;
        return s->framework()->get_bus_arrangement(s->inner, direction, index, arrangement);
    }
    static v3_result V3_API canProcessSampleSize(void* object, int32_t size)
    {
        Processor* s = self(object);
        return s->framework()->can_process_sample_size(s->inner, size);
    }
    static uint32_t V3_API latencySamples(void* object)
    {
        Processor* s = self(object);
        return s->framework()->get_latency_samples(s->inner);
    }
    static v3_result V3_API setupProcessing(void* object, v3_process_setup* setup)
    {
        Processor* s = self(object);
        if (setup == nullptr || setup->max_block_size <= 0 ||
            uint32_t(setup->max_block_size) > velmora::kMaxHostBlockFrames ||
            setup->symbolic_sample_size != V3_SAMPLE_32 || !(setup->sample_rate > 0.0))
            return V3_INVALID_ARG;
        // The largest block counts from here on; until the wrapper has taken it, none does.
        s->maxBlock.store(0);
        try
        {
            const v3_result result = s->framework()->setup_processing(s->inner, setup);
            if (result != V3_OK)
                return result;
            enableAudioBuses(s);
            s->maxBlock.store(setup->max_block_size);
            return result;
        }
        catch (...)
        {
            return V3_NOMEM;
        }
    }
    static v3_result V3_API setProcessing(void* object, v3_bool state)
    {
        Processor* s = self(object);
        return s->framework()->set_processing(s->inner, state);
    }
    static v3_result V3_API process(void* object, v3_process_data* data);
    static uint32_t V3_API tailSamples(void* object)
    {
        Processor* s = self(object);
        return s->framework()->get_tail_samples(s->inner);
    }

    static constexpr Table kTable = {
        {queryInterface, ref, unref},
        {setBusArrangements, getBusArrangement, canProcessSampleSize, latencySamples,
         setupProcessing, setProcessing, process, tailSamples}};

    v3_audio_processor** inner;
    Interface object{&kTable, this};
    std::atomic<uint32_t> references{1};
    std::atomic<int32_t> maxBlock{0}; // frames; 0 until the host has set processing up
};

// A first bus of exactly our two channels, both there: the wrapper's loop over the channels
// reads past its table of them for a third.
bool hasStereoChannels(const v3_audio_bus_buffers* buses, int32_t count)
{
    if (count < 1 || buses == nullptr)
        return false;
    const v3_audio_bus_buffers& bus = buses[0];
    return bus.num_channels == 2 && bus.channel_buffers_32 != nullptr &&
           bus.channel_buffers_32[0] != nullptr && bus.channel_buffers_32[1] != nullptr;
}

v3_result V3_API Processor::process(void* object, v3_process_data* data)
{
    Processor* s = self(object);
    if (data == nullptr || data->symbolic_sample_size != V3_SAMPLE_32)
        return V3_INVALID_ARG;
    const int32_t maxBlock = s->maxBlock.load(std::memory_order_relaxed);
    if (maxBlock == 0)
        return V3_NOT_INITIALIZED;
    if (data->nframes < 0 || data->nframes > maxBlock)
        return V3_INVALID_ARG;
    if (data->nframes > 0 && (!hasStereoChannels(data->inputs, data->num_input_buses) ||
                              !hasStereoChannels(data->outputs, data->num_output_buses)))
        return V3_INVALID_ARG;

    KnownChanges known(data->input_params);
    v3_process_data checked = *data;
    checked.input_params = known.changes();
    return s->framework()->process(s->inner, &checked);
}


uint32_t V3_API Processor::unref(void* object)
{
    Processor* s = self(object);
    std::lock_guard<std::mutex> lock(gProcessorsMutex);
    const uint32_t left = --s->references;
    if (left != 0)
        return left;
    for (auto it = gProcessors.begin(); it != gProcessors.end(); ++it)
        if (it->second == s)
        {
            gProcessors.erase(it);
            break;
        }
    v3_cpp_obj_unref(s->inner);
    delete s;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The edit controller: the wrapper's object, its id and state calls checked first.

struct ControllerCalls
{
    decltype(v3_edit_controller::set_component_state) setComponentState;
    decltype(v3_edit_controller::set_state) setState;
    decltype(v3_edit_controller::get_state) getState;
    decltype(v3_edit_controller::get_parameter_info) parameterInfo;
    decltype(v3_edit_controller::get_parameter_string_for_value) stringForValue;
    decltype(v3_edit_controller::get_parameter_value_for_string) valueForString;
    decltype(v3_edit_controller::normalised_parameter_to_plain) toPlain;
    decltype(v3_edit_controller::plain_parameter_to_normalised) toNormalised;
    decltype(v3_edit_controller::get_parameter_normalised) getNormalised;
    decltype(v3_edit_controller::set_parameter_normalised) setNormalised;
};
// The wrapper's own functions, the same for every controller; taken from the first one.
ControllerCalls gController{};

v3_result V3_API controllerSetComponentState(void* self, v3_bstream** stream)
{
    return loadThroughMemory(gController.setComponentState, self, stream);
}
v3_result V3_API controllerSetState(void* self, v3_bstream** stream)
{
    return loadThroughMemory(gController.setState, self, stream);
}
v3_result V3_API controllerGetState(void* self, v3_bstream** stream)
{
    return saveThroughMemory(gController.getState, self, stream);
}
v3_result V3_API controllerParameterInfo(void* self, int32_t index, v3_param_info* info)
{
    if (index < 0 || uint32_t(index) >= kVst3ParameterCount || info == nullptr)
        return V3_INVALID_ARG;
    return gController.parameterInfo(self, index, info);
}
v3_result V3_API controllerStringForValue(void* self, v3_param_id id, double normalised,
                                          v3_str_128 output)
{
    if (!knownId(id) || output == nullptr || !std::isfinite(normalised))
        return V3_INVALID_ARG;
    return gController.stringForValue(self, id, normalised, output);
}
v3_result V3_API controllerValueForString(void* self, v3_param_id id, int16_t* input,
                                          double* output)
{
    if (!knownId(id) || input == nullptr || output == nullptr)
        return V3_INVALID_ARG;
    return gController.valueForString(self, id, input, output);
}
double V3_API controllerToPlain(void* self, v3_param_id id, double normalised)
{
    return knownId(id) ? gController.toPlain(self, id, normalised) : 0.0;
}
double V3_API controllerToNormalised(void* self, v3_param_id id, double plain)
{
    return knownId(id) ? gController.toNormalised(self, id, plain) : 0.0;
}
double V3_API controllerGetNormalised(void* self, v3_param_id id)
{
    return knownId(id) ? gController.getNormalised(self, id) : 0.0;
}
v3_result V3_API controllerSetNormalised(void* self, v3_param_id id, double normalised)
{
    if (!settableId(id) || !std::isfinite(normalised))
        return V3_INVALID_ARG;
    return gController.setNormalised(self, id, normalised);
}

void mendController(dpf_edit_controller* controller)
{
    v3_edit_controller& calls = controller->ctrl;
    // Already ours: the component hands out the same controller again.
    if (calls.set_parameter_normalised == controllerSetNormalised)
        return;
    if (gController.setNormalised == nullptr)
        gController = {calls.set_component_state,
                       calls.set_state,
                       calls.get_state,
                       calls.get_parameter_info,
                       calls.get_parameter_string_for_value,
                       calls.get_parameter_value_for_string,
                       calls.normalised_parameter_to_plain,
                       calls.plain_parameter_to_normalised,
                       calls.get_parameter_normalised,
                       calls.set_parameter_normalised};
    calls.set_component_state = controllerSetComponentState;
    calls.set_state = controllerSetState;
    calls.get_state = controllerGetState;
    calls.get_parameter_info = controllerParameterInfo;
    calls.get_parameter_string_for_value = controllerStringForValue;
    calls.get_parameter_value_for_string = controllerValueForString;
    calls.normalised_parameter_to_plain = controllerToPlain;
    calls.plain_parameter_to_normalised = controllerToNormalised;
    calls.get_parameter_normalised = controllerGetNormalised;
    calls.set_parameter_normalised = controllerSetNormalised;
}

// ---------------------------------------------------------------------------------------------
// The component: the wrapper's object, its state, bus and interface calls checked first.

struct ComponentCalls
{
    decltype(v3_funknown::query_interface) queryInterface;
    decltype(v3_funknown::unref) unref;
    decltype(v3_component::get_bus_count) busCount;
    decltype(v3_component::get_bus_info) busInfo;
    decltype(v3_component::activate_bus) activateBus;
    decltype(v3_component::set_state) setState;
    decltype(v3_component::get_state) getState;
};
ComponentCalls gComponent{};

v3_result V3_API componentSetState(void* self, v3_bstream** stream)
{
    return loadThroughMemory(gComponent.setState, self, stream);
}
v3_result V3_API componentGetState(void* self, v3_bstream** stream)
{
    return saveThroughMemory(gComponent.getState, self, stream);
}

bool knownBus(void* self, int32_t type, int32_t direction, int32_t index)
{
    if ((type != V3_AUDIO && type != V3_EVENT) || (direction != V3_INPUT && direction != V3_OUTPUT))
        return false;
    return index >= 0 && index < gComponent.busCount(self, type, direction);
}

v3_result V3_API componentBusInfo(void* self, int32_t type, int32_t direction, int32_t index,
                                  v3_bus_info* info)
{
    if (info == nullptr || !knownBus(self, type, direction, index))
        return V3_INVALID_ARG;
    return gComponent.busInfo(self, type, direction, index, info);
}

// Our one bus each way stays on in the wrapper (see enableAudioBuses); a host that switches it
// off and sends no channels has its blocks refused instead, like any block without the stereo
// pair.
v3_result V3_API componentActivateBus(void* self, int32_t type, int32_t direction, int32_t index,
                                      v3_bool state)
{
    if (!knownBus(self, type, direction, index))
        return V3_INVALID_ARG;
    if (!state && type == V3_AUDIO)
        return V3_OK;
    return gComponent.activateBus(self, type, direction, index, state);
}

v3_result V3_API componentQueryInterface(void* self, const v3_tuid iid, void** out)
{
    if (out == nullptr)
        return V3_INVALID_ARG;
    if (v3_tuid_match(iid, v3_audio_processor_iid))
    {
        try
        {
            std::lock_guard<std::mutex> lock(gProcessorsMutex);
            const auto found = gProcessors.find(self);
            if (found != gProcessors.end())
            {
                *out = found->second->hostHandle();
                found->second->reference();
                return V3_OK;
            }
            void* framework = nullptr;
            const v3_result result = gComponent.queryInterface(self, iid, &framework);
            if (result != V3_OK || framework == nullptr)
                return result;
            Processor* processor =
                new Processor(static_cast<v3_audio_processor**>(framework), self);
            gProcessors[self] = processor;
            *out = processor->hostHandle();
            return V3_OK;
        }
        catch (...)
        {
            *out = nullptr;
            return V3_NOMEM;
        }
    }
    const v3_result result = gComponent.queryInterface(self, iid, out);
    if (result == V3_OK && *out != nullptr && v3_tuid_match(iid, v3_edit_controller_iid))
        mendController(*static_cast<dpf_edit_controller**>(*out));
    return result;
}

// A component that goes takes its entry with it: a later component may come at its address.
uint32_t V3_API componentUnref(void* self)
{
    std::lock_guard<std::mutex> lock(gProcessorsMutex);
    const uint32_t left = gComponent.unref(self);
    if (left == 0)
    {
        const auto found = gProcessors.find(self);
        if (found != gProcessors.end())
        {
            found->second->component = nullptr;
            gProcessors.erase(found);
        }
    }
    return left;
}

// The wrapper's block loop skips switched-off channels with a test that reads its table of them
// one past the end before it checks the index (found by fuzzing): with our one bus each way on,
// it never does. Hosts switch them on before they play; this makes it so for those that do not.
void enableAudioBuses(Processor* processor)
{
    std::lock_guard<std::mutex> lock(gProcessorsMutex);
    if (processor->component == nullptr)
        return;
    for (const int32_t direction : {V3_INPUT, V3_OUTPUT})
        gComponent.activateBus(processor->component, V3_AUDIO, direction, 0, true);
}

void mendComponent(dpf_component* component)
{
    if (gComponent.setState == nullptr)
        gComponent = {component->query_interface,   component->unref,
                      component->comp.get_bus_count, component->comp.get_bus_info,
                      component->comp.activate_bus,  component->comp.set_state,
                      component->comp.get_state};
    component->query_interface = componentQueryInterface;
    component->unref = componentUnref;
    component->comp.get_bus_info = componentBusInfo;
    component->comp.activate_bus = componentActivateBus;
    component->comp.set_state = componentSetState;
    component->comp.get_state = componentGetState;
}

// ---------------------------------------------------------------------------------------------
// Factory.

decltype(v3_plugin_factory::create_instance) gFrameworkCreateInstance = nullptr;

v3_result V3_API createInstance(void* self, const v3_tuid classId, const v3_tuid iid,
                                void** instance)
{
    if (instance == nullptr)
        return V3_INVALID_ARG;
    const v3_result result = gFrameworkCreateInstance(self, classId, iid, instance);
    // The wrapper makes nothing but components (its controller comes from the component).
    if (result == V3_OK && *instance != nullptr)
        mendComponent(*static_cast<dpf_component**>(*instance));
    return result;
}

} // namespace

END_NAMESPACE_DISTRHO

DISTRHO_PLUGIN_EXPORT
const void* GetPluginFactory(void);

const void* GetPluginFactory(void)
{
    USE_NAMESPACE_DISTRHO;
    // The wrapper makes a factory for each call, which the host releases; each gets our
    // create_instance, which then calls the wrapper's (the same function for all of them).
    auto** factory = static_cast<dpf_factory**>(const_cast<void*>(velmoraFrameworkGetPluginFactory()));
    if (gFrameworkCreateInstance == nullptr)
        gFrameworkCreateInstance = (*factory)->v1.create_instance;
    (*factory)->v1.create_instance = createInstance;
    return factory;
}
