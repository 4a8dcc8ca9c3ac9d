/*
 * Loads a CLAP binary, creates its plug-in and drives it through the calls a host makes.
 * LoadedModule brings up the entry and factory, and Plugin builds on it, so the module must
 * outlive each Plugin made from it. Parameter events reach the plug-in through InputEvents and
 * come back through OutputEvents, both refilled for each process or flush call. State moves
 * through streams that can be limited to a few bytes per call. Failures while loading or creating
 * are left in error(), which a caller has to check before using the object.
 */
#include "ClapHost.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::host::clap
{

// Stops at the first step that fails and records it in error_. Where the entry is incompatible or
// its init fails, entry_ is cleared, because the destructor takes a non-null entry_ as initialised
// and calls deinit.
LoadedModule::LoadedModule(const char* path) : library_(path)
{
    if (library_.handle() == nullptr)
    {
        error_ = "dlopen: " + library_.error();
        return;
    }
    entry_ = static_cast<const clap_plugin_entry_t*>(library_.symbol("clap_entry"));
    if (entry_ == nullptr || !clap_version_is_compatible(entry_->clap_version))
    {
        error_ = "no compatible clap_entry";
        entry_ = nullptr;
        return;
    }
    if (!entry_->init(path))
    {
        error_ = "entry init failed";
        entry_ = nullptr;
        return;
    }
    factory_ =
        static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    // Only the first plug-in of the factory, at index 0, is used.
    const clap_plugin_descriptor_t* descriptor =
        factory_ != nullptr ? factory_->get_plugin_descriptor(factory_, 0) : nullptr;
    if (descriptor == nullptr)
    {
        error_ = "no plug-in factory or descriptor";
        return;
    }
    // Points into the descriptor, which belongs to the module, so it is valid only while the
    // library stays loaded.
    pluginId_ = descriptor->id;
}

LoadedModule::~LoadedModule()
{
    if (entry_ != nullptr)
        entry_->deinit();
}

// ---------------------------------------------------------------------------------------------

InputEvents::InputEvents() : list_{this, size, get} {}

// Replaces the previous block's events. Those beyond kCapacity are left out: of 70 given, the
// first 64 are sent. A null pointer is fine with a count of 0, since the loop then reads nothing.
void InputEvents::set(const Event* events, size_t count)
{
    count_ = static_cast<uint32_t>(std::min<size_t>(count, kCapacity));
    for (uint32_t i = 0; i < count_; ++i)
    {
        clap_event_param_value_t& e = events_[i];
        e = clap_event_param_value_t{};
        e.header.size = sizeof(clap_event_param_value_t);
        e.header.time = events[i].time;
        e.header.space_id = events[i].space;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.header.flags = 0;
        e.param_id = events[i].param;
        e.cookie = nullptr;
        // In CLAP, -1 is the wildcard for note, port, channel and key, so the value applies to the
        // parameter as a whole.
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = events[i].value;
    }
}

uint32_t CLAP_ABI InputEvents::size(const clap_input_events_t* list)
{
    return static_cast<const InputEvents*>(list->ctx)->count_;
}

// The header is the first member of the event, so the plug-in can cast the pointer back to the
// full type. An index past the count gives null.
const clap_event_header_t* CLAP_ABI InputEvents::get(const clap_input_events_t* list,
                                                     uint32_t index)
{
    const auto* self = static_cast<const InputEvents*>(list->ctx);
    return index < self->count_ ? &self->events_[index].header : nullptr;
}

OutputEvents::OutputEvents() : list_{this, tryPush} {}

// Called by the plug-in during process or flush. Events this host does not keep are still answered
// with true, so they do not look like a full queue; false is returned only when there is no room.
bool CLAP_ABI OutputEvents::tryPush(const clap_output_events_t* list,
                                    const clap_event_header_t* event)
{
    auto* self = static_cast<OutputEvents*>(list->ctx);
    if (event->space_id != CLAP_CORE_EVENT_SPACE_ID)
        return true;
    if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
        event->type == CLAP_EVENT_PARAM_GESTURE_END)
    {
        if (self->receivedCount_ == kCapacity)
            return false;
        const auto* gesture = reinterpret_cast<const clap_event_param_gesture_t*>(event);
        // A gesture carries no value, so 0.0 fills the field.
        self->received_[self->receivedCount_++] = {event->type, gesture->param_id, 0.0};
        return true;
    }
    if (event->type != CLAP_EVENT_PARAM_VALUE)
        return true; // nothing else this host keeps
    if (self->count_ == kCapacity)
        return false;
    // The event is copied because the plug-in's own need not outlive this call.
    std::memcpy(&self->events_[self->count_++], event, sizeof(clap_event_param_value_t));
    // Gestures take room in received_ alone, so a value can still be stored in events_, and found
    // by last, when received_ is full.
    if (self->receivedCount_ < kCapacity)
    {
        const clap_event_param_value_t& value = self->events_[self->count_ - 1];
        self->received_[self->receivedCount_++] = {event->type, value.param_id, value.value};
    }
    return true;
}

bool OutputEvents::last(clap_id param, double* value) const
{
    // Searches from the newest event back, so the latest of several values for a parameter wins.
    // The decrement inside the test lets the unsigned index stop at 0.
    for (uint32_t i = count_; i-- > 0;)
        if (events_[i].param_id == param)
        {
            *value = events_[i].value;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------------------------

namespace
{

// A stream over a string that moves at most `piece` bytes per call.
struct PieceStream
{
    std::string* bytes;
    size_t position;
    size_t piece;
};

// Hands out the smallest of what is asked for, the piece size and what remains. Ten bytes in
// pieces of 4 are read as 4, 4, 2 and then 0, which tells the plug-in the stream has ended.
int64_t CLAP_ABI readPiece(const clap_istream_t* stream, void* buffer, uint64_t size)
{
    auto* s = static_cast<PieceStream*>(stream->ctx);
    const size_t count =
        std::min<size_t>({static_cast<size_t>(size), s->piece, s->bytes->size() - s->position});
    std::memcpy(buffer, s->bytes->data() + s->position, count);
    s->position += count;
    return static_cast<int64_t>(count);
}

// Accepts at most one piece and returns how much it took, so the plug-in has to call again with
// the rest.
int64_t CLAP_ABI writePiece(const clap_ostream_t* stream, const void* buffer, uint64_t size)
{
    auto* s = static_cast<PieceStream*>(stream->ctx);
    const size_t count = std::min<size_t>(static_cast<size_t>(size), s->piece);
    s->bytes->append(static_cast<const char*>(buffer), count);
    return static_cast<int64_t>(count);
}

} // namespace

// Creates and initialises the plug-in, then collects its extensions and parameter ids. An early
// return leaves error_ set, and the destructor still destroys a plug-in that was created.
Plugin::Plugin(LoadedModule& module)
{
    if (!module.error().empty())
    {
        error_ = "module: " + module.error();
        return;
    }
    host_.clap_version = CLAP_VERSION;
    // The callbacks receive only the clap_host_t, and this leads them back to the object. The
    // plug-in is given the address of host_, so a Plugin must stay where it was built.
    host_.host_data = this;
    host_.name = "Velmora host test";
    host_.vendor = "";
    host_.url = "";
    host_.version = "1.0";
    // The lookup can be set only after construction, so during create_plugin and init each
    // extension asked for is answered with null.
    host_.get_extension = [](const clap_host_t* host, const char* id) -> const void*
    {
        const auto* self = static_cast<const Plugin*>(host->host_data);
        return self->lookup_ != nullptr ? self->lookup_(self->lookupContext_, id) : nullptr;
    };
    host_.request_restart = [](const clap_host_t*) {};
    host_.request_process = [](const clap_host_t*) {};
    host_.request_callback = [](const clap_host_t*) {};

    plugin_ = module.factory()->create_plugin(module.factory(), &host_, module.pluginId());
    if (plugin_ == nullptr)
    {
        error_ = "create_plugin failed";
        return;
    }
    if (!plugin_->init(plugin_))
    {
        error_ = "init failed";
        return;
    }
    initialised_ = true;
    params_ =
        static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    state_ =
        static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    ports_ = static_cast<const clap_plugin_audio_ports_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
    if (params_ == nullptr || state_ == nullptr || ports_ == nullptr)
    {
        error_ = "params, state or audio-ports extension missing";
        return;
    }
    // The count is checked first because ids_ has exactly kParameterCount places.
    if (params_->count(plugin_) != kParameterCount)
    {
        error_ = "the plug-in lists " + std::to_string(params_->count(plugin_)) + " parameters";
        return;
    }
    for (uint32_t i = 0; i < kParameterCount; ++i)
    {
        clap_param_info_t info{};
        if (!params_->get_info(plugin_, i, &info))
        {
            error_ = "get_info failed";
            return;
        }
        ids_[i] = info.id;
        if (info.flags & CLAP_PARAM_IS_BYPASS)
            bypassId_ = info.id;
    }
}

Plugin::~Plugin()
{
    if (plugin_ == nullptr)
        return;
    // Processing has to be stopped and the plug-in deactivated before it is destroyed; this does
    // nothing if it was not active.
    deactivate();
    plugin_->destroy(plugin_);
}

void Plugin::deactivate()
{
    if (!active_)
        return;
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    active_ = false;
}

// A refused read fails the running test and gives 0.0, so the caller continues.
double Plugin::value(clap_id id) const
{
    double v = 0.0;
    if (!params_->get_value(plugin_, id, &v))
        ADD_FAILURE() << "get_value failed for " << id;
    return v;
}

// The plug-in is told to expect blocks of 1 to maxFrames frames, so process must not be given
// more.
bool Plugin::activate(uint32_t maxFrames)
{
    if (!plugin_->activate(plugin_, kSampleRate, 1, maxFrames))
        return false;
    active_ = true;
    return plugin_->start_processing(plugin_);
}

clap_process_status Plugin::process(const float* inLeft, const float* inRight, float* outLeft,
                                    float* outRight, uint32_t frames, const Event* events,
                                    size_t eventCount, OutputEvents& output)
{
    // Both lists are reset before the call, so `output` holds this block's events only and must be
    // read before the next one.
    input_.set(events, eventCount);
    output.clear();
    inputChannels_[0] = inLeft;
    inputChannels_[1] = inRight;
    outputChannels_[0] = outLeft;
    outputChannels_[1] = outRight;
    // The interface has no const for input data either.
    inputBuffer_.data32 = const_cast<float**>(inputChannels_);
    inputBuffer_.channel_count = 2;
    outputBuffer_.data32 = outputChannels_;
    outputBuffer_.channel_count = 2;

    process_.steady_time = steadyTime_;
    process_.frames_count = frames;
    process_.transport = nullptr;
    process_.audio_inputs = &inputBuffer_;
    process_.audio_outputs = &outputBuffer_;
    process_.audio_inputs_count = 1;
    process_.audio_outputs_count = 1;
    process_.in_events = input_.list();
    process_.out_events = output.list();
    // Advances after the block's own time was stored: with blocks of 512 frames the plug-in sees
    // 0, 512, 1024.
    steadyTime_ += frames;
    return plugin_->process(plugin_, &process_);
}

void Plugin::flush(const Event* events, size_t eventCount, OutputEvents& output)
{
    input_.set(events, eventCount);
    output.clear();
    params_->flush(plugin_, input_.list(), output.list());
}

void Plugin::setHostExtensions(ExtensionLookup lookup, void* context)
{
    lookup_ = lookup;
    lookupContext_ = context;
}

// Gives an extension's callback the context set with setHostExtensions; `host` must be the one a
// Plugin handed out, as host_data is cast without a check.
void* Plugin::extensionContext(const clap_host_t* host)
{
    return static_cast<const Plugin*>(host->host_data)->lookupContext_;
}

// Clears the string first, since writePiece appends to it. The stream lives on the stack and is
// valid for this call only.
bool Plugin::save(std::string* state, size_t pieceBytes)
{
    state->clear();
    PieceStream s{state, 0, pieceBytes};
    const clap_ostream_t stream{&s, writePiece};
    return state_->save(plugin_, &stream);
}

bool Plugin::load(const std::string& state, size_t pieceBytes)
{
    // PieceStream holds a pointer to a mutable string, so reading goes through a copy and the
    // caller's state stays const.
    std::string copy = state;
    PieceStream s{&copy, 0, pieceBytes};
    const clap_istream_t stream{&s, readPiece};
    return state_->load(plugin_, &stream);
}

} // namespace velmora::host::clap
