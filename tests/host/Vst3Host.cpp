/*
 * Loads a VST3 module, creates its component and controller and drives them as a host would, from
 * setup through processing to saved state. LoadedModule enters the library and finds the audio
 * class; Plugin builds on it and reports trouble through error_ instead of throwing, leaving its
 * destructor to undo as much as was reached. The other classes are what the plug-in calls back
 * into: the host application with its messages, byte streams for state, and parameter queues for
 * each block. The order of a session is prepare, setActive, setProcessing, then process for each
 * block.
 */
#include "Vst3Host.hpp"

#include "travesty/message.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace velmora::host::vst3
{

namespace
{

// The base FUnknown id is accepted for every object here, besides the object's own interface.
bool matchesAny(const v3_tuid iid, const v3_tuid own)
{
    return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, own);
}

// Stops at the first zero or at `capacity`, so an array filled to the end without a terminator is
// not read past. Each unit is cut to one char, which leaves ASCII text unchanged.
std::string fromUtf16(const int16_t* text, size_t capacity)
{
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; ++i)
        out.push_back(static_cast<char>(text[i]));
    return out;
}

// Raised and lowered by HostMessage's constructor and destructor. Atomic, because a plug-in may
// create and release messages on different threads.
std::atomic<int> gLiveMessages{0};

// A message with its attribute list (IMessage, IAttributeList), counted by reference. The list
// lives as long as its message and shares its count.
class HostMessage
{
public:
    // The new message starts with a count of 1, which belongs to the caller: a single unref
    // without further ref calls deletes it.
    static v3_message** create() { return (new HostMessage)->message(); }

private:
    HostMessage() { ++gLiveMessages; }
    // Private, so that outside code cannot delete a message directly; it goes when unref brings
    // the count to 0.
    ~HostMessage() { --gLiveMessages; }
    HostMessage(const HostMessage&) = delete;
    HostMessage& operator=(const HostMessage&) = delete;

    // A plug-in sees an interface as a pointer to a table pointer. The address of messageObject_
    // is just that, because `table` is its first member.
    v3_message** message() { return reinterpret_cast<v3_message**>(&messageObject_); }

    // The three base functions have to come first in the table, since callers reach query, ref and
    // unref at its start whatever the interface is.
    struct MessageTable
    {
        v3_funknown unknown;
        v3_message message;
    };
    struct AttributesTable
    {
        v3_funknown unknown;
        v3_attribute_list list;
    };
    static const MessageTable kMessageTable;
    static const AttributesTable kAttributesTable;

    // `table` must stay the first member: the plug-in reads it through the object's address, while
    // self() reads the owner behind it. The pointer is untyped because the message and the
    // attribute list have different tables.
    struct Interface
    {
        const void* table;
        HostMessage* owner;
    };
    static HostMessage* self(void* object) { return static_cast<Interface*>(object)->owner; }

    // Asking a message for the attribute list's id is refused here; the list is reached through
    // getAttributes.
    static v3_result V3_API queryMessage(void* object, const v3_tuid iid, void** obj)
    {
        if (!matchesAny(iid, v3_message_iid))
        {
            *obj = nullptr;
            return V3_NO_INTERFACE;
        }
        ref(object);
        *obj = object;
        return V3_OK;
    }
    static v3_result V3_API queryAttributes(void* object, const v3_tuid iid, void** obj)
    {
        if (!matchesAny(iid, v3_attribute_list_iid))
        {
            *obj = nullptr;
            return V3_NO_INTERFACE;
        }
        // This counts on the owning message, so a reference to the list alone keeps the whole
        // message alive.
        ref(object);
        *obj = object;
        return V3_OK;
    }
    static uint32_t V3_API ref(void* object) { return ++self(object)->references_; }
    // Serves both interfaces. The remaining count is kept in a local, because the message can no
    // longer be read once it is deleted. Exactly one caller sees 0, as the decrement is atomic.
    static uint32_t V3_API unref(void* object)
    {
        HostMessage* message = self(object);
        const uint32_t left = --message->references_;
        if (left == 0)
            delete message;
        return left;
    }

    // The pointer leads into id_ and holds until the next setId or the end of the message.
    static const char* V3_API getId(void* object) { return self(object)->id_.c_str(); }
    static void V3_API setId(void* object, const char* id) { self(object)->id_ = id ? id : ""; }
    // Adds no reference: the caller borrows the list from the message and must not release it on
    // account of this call.
    static v3_attribute_list** V3_API getAttributes(void* object)
    {
        return reinterpret_cast<v3_attribute_list**>(&self(object)->attributesObject_);
    }

    // Shared by getInt and getFloat. An unknown id leaves *value as it was. The id must not be
    // null, since the lookup turns it into a std::string.
    template <typename T>
    static v3_result take(const std::map<std::string, T>& from, const char* id, T* value)
    {
        const auto found = from.find(id);
        if (found == from.end())
            return V3_INVALID_ARG;
        *value = found->second;
        return V3_OK;
    }
    // Each type has its own map, so one id can hold an integer and a float side by side. Setting
    // an id again replaces its value.
    static v3_result V3_API setInt(void* object, const char* id, int64_t value)
    {
        self(object)->ints_[id] = value;
        return V3_OK;
    }
    static v3_result V3_API getInt(void* object, const char* id, int64_t* value)
    {
        return take(self(object)->ints_, id, value);
    }
    static v3_result V3_API setFloat(void* object, const char* id, double value)
    {
        self(object)->floats_[id] = value;
        return V3_OK;
    }
    static v3_result V3_API getFloat(void* object, const char* id, double* value)
    {
        return take(self(object)->floats_, id, value);
    }
    static v3_result V3_API setString(void* object, const char* id, const int16_t* text)
    {
        std::u16string& to = self(object)->strings_[id];
        to.clear();
        // Copied up to the terminating zero. A null text is stored as an empty string, which
        // getString then finds like any other.
        for (size_t i = 0; text != nullptr && text[i] != 0; ++i)
            to.push_back(static_cast<char16_t>(text[i]));
        return V3_OK;
    }
    // `bytes` is the room the caller has, in bytes, for the text and its terminating zero.
    static v3_result V3_API getString(void* object, const char* id, int16_t* text, uint32_t bytes)
    {
        const auto found = self(object)->strings_.find(id);
        // Text that doesn't fit is cut and still terminated: 8 bytes give room for 4 units, so
        // "hello" comes back as "hel" and a zero. An odd byte left over is ignored.
        const size_t room = bytes / sizeof(int16_t);
        // Without room for even the zero, `room - 1` below would wrap to a huge number, so this is
        // refused first.
        if (found == self(object)->strings_.end() || room == 0)
            return V3_INVALID_ARG;
        const size_t count = std::min(found->second.size(), room - 1);
        for (size_t i = 0; i < count; ++i)
            text[i] = static_cast<int16_t>(found->second[i]);
        text[count] = 0;
        return V3_OK;
    }
    // The bytes are copied with their length, so zeros among them are kept and the caller's buffer
    // may go afterwards.
    static v3_result V3_API setBinary(void* object, const char* id, const void* data, uint32_t size)
    {
        self(object)->binaries_[id].assign(static_cast<const char*>(data), size);
        return V3_OK;
    }
    // Hands out the stored bytes themselves, not a copy. The pointer holds until the same id is
    // set again or the message is deleted.
    static v3_result V3_API getBinary(void* object, const char* id, const void** data,
                                      uint32_t* size)
    {
        const auto found = self(object)->binaries_.find(id);
        if (found == self(object)->binaries_.end())
            return V3_INVALID_ARG;
        *data = found->second.data();
        *size = static_cast<uint32_t>(found->second.size());
        return V3_OK;
    }

    // Both objects point back at this instance, so a copy would lead to the wrong owner; the copy
    // operations are deleted for that reason as well as for the count.
    Interface messageObject_{&kMessageTable, this};
    Interface attributesObject_{&kAttributesTable, this};
    std::atomic<uint32_t> references_{1};
    std::string id_;
    std::map<std::string, int64_t> ints_;
    std::map<std::string, double> floats_;
    std::map<std::string, std::u16string> strings_;
    std::map<std::string, std::string> binaries_;
};

const HostMessage::MessageTable HostMessage::kMessageTable = {
    {queryMessage, ref, unref},
    {getId, setId, getAttributes},
};
const HostMessage::AttributesTable HostMessage::kAttributesTable = {
    {queryAttributes, ref, unref},
    {setInt, getInt, setFloat, getFloat, setString, getString, setBinary, getBinary},
};

} // namespace

// ---------------------------------------------------------------------------------------------

int HostApplication::liveMessages()
{
    return gLiveMessages.load();
}

// The lambdas capture nothing, which lets them turn into the plain function pointers the table
// needs.
HostApplication::HostApplication()
{
    table_.query_interface = [](void* self, const v3_tuid iid, void** obj) -> v3_result
    {
        // No reference is added, because ref and unref of this object are fixed at 1 and its life
        // doesn't depend on the plug-in.
        const bool known = matchesAny(iid, v3_host_application_iid);
        *obj = known ? self : nullptr;
        return known ? V3_OK : V3_NO_INTERFACE;
    };
    table_.ref = [](void*) -> uint32_t { return 1; };
    table_.unref = [](void*) -> uint32_t { return 1; };
    table_.app.get_name = [](void*, v3_str_128 name) -> v3_result
    {
        const char text[] = "Velmora host test";
        // sizeof counts the terminating zero, so 18 units are written, well within the 128 of the
        // array.
        for (size_t i = 0; i < sizeof(text); ++i)
            name[i] = text[i];
        return V3_OK;
    };
    table_.app.create_instance = [](void*, v3_tuid, v3_tuid iid, void** obj) -> v3_result
    {
        // Messages are the one kind of object the host makes. The class id is ignored and the
        // interface id alone decides.
        if (!v3_tuid_match(iid, v3_message_iid))
        {
            *obj = nullptr;
            return V3_NOT_IMPLEMENTED;
        }
        *obj = HostMessage::create();
        return V3_OK;
    };
}

// ---------------------------------------------------------------------------------------------

const MemoryStream::Table MemoryStream::kTable = {
    {queryInterface, ref, unref},
    {read, write, seek, tell},
};

// `pieceBytes` caps how much a single read or write moves, so a plug-in that doesn't loop until it
// has everything can be told from one that does.
MemoryStream::MemoryStream(std::string initial, int32_t pieceBytes)
    : bytes_(std::move(initial)), pieceBytes_(pieceBytes)
{
}

MemoryStream* MemoryStream::self(void* object)
{
    return static_cast<Interface*>(object)->owner;
}

v3_result V3_API MemoryStream::queryInterface(void* self, const v3_tuid iid, void** obj)
{
    const bool known = matchesAny(iid, v3_bstream_iid);
    *obj = known ? self : nullptr;
    return known ? V3_OK : V3_NO_INTERFACE;
}

v3_result V3_API MemoryStream::read(void* object, void* buffer, int32_t bytes, int32_t* done)
{
    MemoryStream* stream = self(object);
    // The smallest of the request, the piece size and what is left. With 100 bytes, position 90,
    // pieces of 16 and a request for 64, 10 bytes are read. A negative request counts as 0. The
    // subtraction relies on the position not lying past the end, which seek guarantees.
    const size_t count = std::min<size_t>({static_cast<size_t>(std::max(bytes, 0)),
                                           static_cast<size_t>(stream->pieceBytes_),
                                           stream->bytes_.size() - stream->position_});
    std::memcpy(buffer, stream->bytes_.data() + stream->position_, count);
    stream->position_ += count;
    if (done != nullptr)
        *done = static_cast<int32_t>(count);
    // At the end of the stream this is still V3_OK with 0 bytes done; the count is what tells the
    // caller to stop.
    return V3_OK;
}

v3_result V3_API MemoryStream::write(void* object, void* buffer, int32_t bytes, int32_t* done)
{
    MemoryStream* stream = self(object);
    // A short write is reported through `done` alone, as with read.
    const size_t count = std::min<size_t>(static_cast<size_t>(std::max(bytes, 0)),
                                          static_cast<size_t>(stream->pieceBytes_));
    // Grows only by what runs past the end: 4 bytes written at position 8 of 10 overwrite two and
    // extend the stream to 12. Inside the stream the size stays.
    if (stream->position_ + count > stream->bytes_.size())
        stream->bytes_.resize(stream->position_ + count);
    std::memcpy(stream->bytes_.data() + stream->position_, buffer, count);
    stream->position_ += count;
    if (done != nullptr)
        *done = static_cast<int32_t>(count);
    return V3_OK;
}

v3_result V3_API MemoryStream::seek(void* object, int64_t position, int32_t mode, int64_t* result)
{
    MemoryStream* stream = self(object);
    // Any mode other than V3_SEEK_SET and V3_SEEK_CUR counts from the end, so -10 in a stream of
    // 100 bytes leads to 90.
    const int64_t base = mode == V3_SEEK_SET   ? 0
                         : mode == V3_SEEK_CUR ? static_cast<int64_t>(stream->position_)
                                               : static_cast<int64_t>(stream->bytes_.size());
    const int64_t target = base + position;
    // The end itself is a valid position, where writes append. Anything beyond is refused and
    // leaves the position as it was, so no gap can arise.
    if (target < 0 || target > static_cast<int64_t>(stream->bytes_.size()))
        return V3_INVALID_ARG;
    stream->position_ = static_cast<size_t>(target);
    if (result != nullptr)
        *result = target;
    return V3_OK;
}

v3_result V3_API MemoryStream::tell(void* object, int64_t* position)
{
    *position = static_cast<int64_t>(self(object)->position_);
    return V3_OK;
}

// ---------------------------------------------------------------------------------------------

const ParameterChanges::Queue::Table ParameterChanges::Queue::kTable = {
    {queryInterface, ref, unref},
    {getParamId, getPointCount, getPoint, addPoint},
};

ParameterChanges::Queue::Queue() = default;

ParameterChanges::Queue* ParameterChanges::Queue::self(void* object)
{
    return static_cast<Interface*>(object)->owner;
}

v3_result V3_API ParameterChanges::Queue::queryInterface(void* self, const v3_tuid iid, void** obj)
{
    const bool known = matchesAny(iid, v3_param_value_queue_iid);
    *obj = known ? self : nullptr;
    return known ? V3_OK : V3_NO_INTERFACE;
}

v3_param_id V3_API ParameterChanges::Queue::getParamId(void* object)
{
    return self(object)->id;
}

int32_t V3_API ParameterChanges::Queue::getPointCount(void* object)
{
    return self(object)->pointCount;
}

// An index out of range leaves both outputs untouched.
v3_result V3_API ParameterChanges::Queue::getPoint(void* object, int32_t index, int32_t* offset,
                                                   double* value)
{
    const Queue* queue = self(object);
    if (index < 0 || index >= queue->pointCount)
        return V3_INVALID_ARG;
    *offset = queue->offsets[static_cast<size_t>(index)];
    *value = queue->values[static_cast<size_t>(index)];
    return V3_OK;
}

v3_result V3_API ParameterChanges::Queue::addPoint(void* object, int32_t offset, double value,
                                                   int32_t* index)
{
    Queue* queue = self(object);
    // Written before append raises the count, since the new point's index equals the number of
    // points so far.
    if (index != nullptr)
        *index = queue->pointCount;
    return queue->append(offset, value) ? V3_OK : V3_INTERNAL_ERR;
}

// Points stay in the order they were added and are not sorted by offset, so the caller has to add
// them in time order. A full queue refuses the point and keeps those it has.
bool ParameterChanges::Queue::append(int32_t offset, double value)
{
    if (pointCount == kMaxPoints)
        return false;
    offsets[static_cast<size_t>(pointCount)] = offset;
    values[static_cast<size_t>(pointCount)] = value;
    ++pointCount;
    return true;
}

const ParameterChanges::Table ParameterChanges::kTable = {
    {queryInterface, ref, unref},
    {getParamCount, getParamData, addParamData},
};

ParameterChanges::ParameterChanges() = default;

ParameterChanges* ParameterChanges::self(void* object)
{
    return static_cast<Interface*>(object)->owner;
}

v3_result V3_API ParameterChanges::queryInterface(void* self, const v3_tuid iid, void** obj)
{
    const bool known = matchesAny(iid, v3_param_changes_iid);
    *obj = known ? self : nullptr;
    return known ? V3_OK : V3_NO_INTERFACE;
}

int32_t V3_API ParameterChanges::getParamCount(void* object)
{
    return self(object)->queueCount_;
}

// Only the first queueCount_ queues are in use; an index outside them gives null.
v3_param_value_queue** V3_API ParameterChanges::getParamData(void* object, int32_t index)
{
    ParameterChanges* changes = self(object);
    if (index < 0 || index >= changes->queueCount_)
        return nullptr;
    return changes->queues_[static_cast<size_t>(index)].queue();
}

// Null means that all queues are taken by other parameters.
v3_param_value_queue** V3_API ParameterChanges::addParamData(void* object, v3_param_id* id,
                                                             int32_t* index)
{
    Queue* queue = self(object)->find(*id, index);
    return queue != nullptr ? queue->queue() : nullptr;
}

// Keeps one queue for each parameter: an id already present gets its existing queue, and a new id
// takes the next unused one. When none is left, the result is null and *index is not written.
ParameterChanges::Queue* ParameterChanges::find(v3_param_id id, int32_t* index)
{
    for (int32_t i = 0; i < queueCount_; ++i)
        if (queues_[static_cast<size_t>(i)].id == id)
        {
            if (index != nullptr)
                *index = i;
            return &queues_[static_cast<size_t>(i)];
        }
    if (queueCount_ == kMaxQueues)
        return nullptr;
    Queue& queue = queues_[static_cast<size_t>(queueCount_)];
    queue.id = id;
    // The slot may have been used before, so it is emptied as it is claimed.
    queue.pointCount = 0;
    if (index != nullptr)
        *index = queueCount_;
    ++queueCount_;
    return &queue;
}

// False when either limit is reached: too many different parameters, or too many points for this
// one.
bool ParameterChanges::add(v3_param_id id, int32_t offset, double value)
{
    Queue* queue = find(id, nullptr);
    return queue != nullptr && queue->append(offset, value);
}

// Gives the point added last for the parameter, whatever its offset. A queue opened without any
// point counts as no value, and *value then stays as it was.
bool ParameterChanges::last(v3_param_id id, double* value) const
{
    for (int32_t i = 0; i < queueCount_; ++i)
    {
        const Queue& queue = queues_[static_cast<size_t>(i)];
        if (queue.id == id && queue.pointCount > 0)
        {
            *value = queue.values[static_cast<size_t>(queue.pointCount - 1)];
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

LoadedModule::LoadedModule(const char* path) : library_(path)
{
    // Each failing step sets error_ and returns, so an empty error() means that every step down to
    // the class id worked.
    if (library_.handle() == nullptr)
    {
        error_ = "dlopen: " + library_.error();
        return;
    }
    using FactoryFn = void* (*)();
    // Looked up here but called only after the module entry has succeeded, as the module may not
    // be set up before that.
    auto getFactory = reinterpret_cast<FactoryFn>(library_.symbol("GetPluginFactory"));
#ifdef _WIN32
    // Windows modules are entered through InitDll, which takes no argument.
    using EntryFn = bool (*)();
    auto moduleEntry = reinterpret_cast<EntryFn>(library_.symbol("InitDll"));
#else
    using EntryFn = bool (*)(void*);
    auto moduleEntry = reinterpret_cast<EntryFn>(library_.symbol("ModuleEntry"));
#endif
    if (moduleEntry == nullptr || getFactory == nullptr)
    {
        error_ = "module entry or GetPluginFactory missing";
        return;
    }
#ifdef _WIN32
    const bool entered = moduleEntry();
#else
    const bool entered = moduleEntry(library_.handle());
#endif
    if (!entered)
    {
        error_ = "module entry failed";
        return;
    }
    // Set only after a successful entry, so the destructor calls the module's exit function just
    // when there is an entry to match.
    entered_ = true;
    factory_ = static_cast<v3_plugin_factory**>(getFactory());
    if (factory_ == nullptr)
    {
        error_ = "no factory";
        return;
    }
    // This factory version is optional; a module without it simply gets no host context at this
    // stage. The query's own reference is given back straight after use.
    if (auto** factory3 = queryInterface<v3_plugin_factory_3>(factory_, v3_plugin_factory_3_iid))
    {
        v3_cpp_obj(factory3)->set_host_context(factory3, application_.context());
        release(factory3);
    }
    const int32_t classCount = v3_cpp_obj(factory_)->num_classes(factory_);
    for (int32_t i = 0; i < classCount; ++i)
    {
        v3_class_info info{};
        // The first class of this category wins. Others in the module, such as a separate
        // controller class, are passed over.
        if (v3_cpp_obj(factory_)->get_class_info(factory_, i, &info) == V3_OK &&
            std::strcmp(info.category, "Audio Module Class") == 0)
        {
            std::memcpy(class_, info.class_id, sizeof class_);
            return;
        }
    }
    // Reached when no class matched. The module stays entered and the factory held, and the
    // destructor undoes both.
    error_ = "no audio module class";
}

LoadedModule::~LoadedModule()
{
    // The factory's code lives in the module, so it goes before the exit function runs.
    release(factory_);
    if (entered_)
    {
        using ExitFn = bool (*)();
#ifdef _WIN32
        const char* exitName = "ExitDll";
#else
        const char* exitName = "ModuleExit";
#endif
        // A module without the exit function is accepted. The library_ member is destroyed after
        // this body, so the symbol can still be looked up and called.
        if (auto moduleExit = reinterpret_cast<ExitFn>(library_.symbol(exitName)))
            moduleExit();
    }
}

// ---------------------------------------------------------------------------------------------

Plugin::Plugin(LoadedModule& module) : module_(module)
{
    // The module is held by reference and must outlive the plug-in, whose code and host context it
    // owns.
    v3_plugin_factory** factory = module_.factory();
    if (!module_.error().empty() || factory == nullptr)
    {
        error_ = "module: " + module_.error();
        return;
    }
    // Both the result and the pointer are checked, so that a plug-in reporting success without an
    // object is caught too.
    if (v3_cpp_obj(factory)->create_instance(factory, module_.audioModuleClass(), v3_component_iid,
                                             reinterpret_cast<void**>(&component_)) != V3_OK ||
        component_ == nullptr)
    {
        error_ = "create_instance (component) failed";
        return;
    }
    // A component's table begins with the plug-in base functions, so the same object can be used
    // as its base without a query and without another reference.
    auto** componentBase = reinterpret_cast<v3_plugin_base**>(component_);
    if (v3_cpp_obj(componentBase)->initialize(componentBase, module_.application().context()) !=
        V3_OK)
    {
        error_ = "component initialize failed";
        return;
    }
    // Recorded so that the destructor terminates only what was initialised; after a failed
    // initialize the component is just released.
    componentInitialised_ = true;

    processor_ = queryInterface<v3_audio_processor>(component_, v3_audio_processor_iid);
    if (processor_ == nullptr)
    {
        error_ = "no audio processor";
        return;
    }

    // With direct access the component is its own controller; a split build names a separate
    // controller class instead, which the host creates and initialises itself.
    controller_ = queryInterface<v3_edit_controller>(component_, v3_edit_controller_iid);
    if (controller_ == nullptr)
    {
        v3_tuid controllerClass{};
        // The component names the controller's class and the factory creates it. The chain stops
        // at the first failing step, so create_instance doesn't run with an id that wasn't
        // delivered.
        if (v3_cpp_obj(component_)->get_controller_class_id(component_, controllerClass) != V3_OK ||
            v3_cpp_obj(factory)->create_instance(factory, controllerClass, v3_edit_controller_iid,
                                                 reinterpret_cast<void**>(&controller_)) != V3_OK ||
            controller_ == nullptr)
        {
            error_ = "no edit controller";
            return;
        }
        separateController_ = true;
    }
    // Called in both cases, also when the controller is an interface of the component. The
    // destructor matches it with a terminate of its own.
    auto** controllerBase = reinterpret_cast<v3_plugin_base**>(controller_);
    if (v3_cpp_obj(controllerBase)->initialize(controllerBase, module_.application().context()) !=
        V3_OK)
    {
        error_ = "controller initialize failed";
        return;
    }
    controllerInitialised_ = true;

    // The wrapper lists hidden parameters of its own (the program list) ahead of ours.
    uint32_t ours = 0;
    for (int32_t i = 0, count = v3_cpp_obj(controller_)->get_parameter_count(controller_);
         i < count; ++i)
    {
        v3_param_info info{};
        if (v3_cpp_obj(controller_)->get_parameter_info(controller_, i, &info) != V3_OK)
        {
            error_ = "get_parameter_info failed";
            return;
        }
        // Hidden parameters take no place in ids_, so the visible ones keep their order from index
        // 0. One marked as program change is remembered apart, with its step count.
        if (info.flags & V3_PARAM_IS_HIDDEN)
        {
            if (info.flags & V3_PARAM_PROGRAM_CHANGE)
            {
                programId_ = info.param_id;
                programSteps_ = info.step_count;
            }
            continue;
        }
        // Visible parameters beyond the expected number are not stored but still counted, which
        // lets the check after the loop report the real total.
        if (ours < kParameterCount)
            ids_[ours] = info.param_id;
        // The bypass is noted in addition to its place in ids_, not instead of it.
        if (info.flags & V3_PARAM_IS_BYPASS)
            bypassId_ = info.param_id;
        ++ours;
    }
    if (ours != kParameterCount)
        error_ = "the controller lists " + std::to_string(ours) + " visible parameters";
}

Plugin::~Plugin()
{
    // Teardown runs against the order of setup: processing stops, the component is deactivated,
    // the controller is terminated and released, and the component goes last. The flags skip steps
    // that were not reached.
    if (processing_)
        setProcessing(false);
    if (active_)
        setActive(false);
    if (controller_ != nullptr)
    {
        if (controllerInitialised_)
        {
            auto** base = reinterpret_cast<v3_plugin_base**>(controller_);
            v3_cpp_obj(base)->terminate(base);
        }
        release(controller_);
    }
    // The processor is an interface of the component, so its reference is given back before the
    // component is terminated.
    release(processor_);
    if (component_ != nullptr)
    {
        if (componentInitialised_)
        {
            auto** base = reinterpret_cast<v3_plugin_base**>(component_);
            v3_cpp_obj(base)->terminate(base);
        }
        release(component_);
    }
}

std::string Plugin::valueText(v3_param_id id, double normalized) const
{
    v3_str_128 text{};
    // A failure comes back as a text of its own, so it shows up in a comparison instead of passing
    // as an empty value.
    if (v3_cpp_obj(controller_)
            ->get_parameter_string_for_value(controller_, id, normalized, text) != V3_OK)
        return "<error>";
    return fromUtf16(text, 128);
}

// Agrees one stereo input and one stereo output, switches both buses on and sets the block limit
// and sample rate. Has to run before setActive(true), since VST3 allows setup only while the
// component is inactive. The first failing step ends it and its result is returned.
v3_result Plugin::prepare(int32_t maxBlock)
{
    v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
    v3_speaker_arrangement stereoOut = stereo;
    v3_result result =
        v3_cpp_obj(processor_)->set_bus_arrangements(processor_, &stereo, 1, &stereoOut, 1);
    if (result != V3_OK)
        return result;
    for (const int32_t direction : {V3_INPUT, V3_OUTPUT})
    {
        result = v3_cpp_obj(component_)->activate_bus(component_, V3_AUDIO, direction, 0, true);
        if (result != V3_OK)
            return result;
    }
    // `maxBlock` is the largest block announced to the plug-in, so later process calls must not
    // pass more frames.
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxBlock, static_cast<double>(kSampleRate)};
    return v3_cpp_obj(processor_)->setup_processing(processor_, &setup);
}

v3_result Plugin::setActive(bool active)
{
    const v3_result result = v3_cpp_obj(component_)->set_active(component_, active);
    // The flag changes only on success, so a refused activation is not followed by a deactivation
    // in the destructor.
    if (result == V3_OK)
        active_ = active;
    return result;
}

v3_result Plugin::setProcessing(bool processing)
{
    const v3_result result = v3_cpp_obj(processor_)->set_processing(processor_, processing);
    // Follows the request whatever the result, unlike active_: a plug-in that answers a start with
    // something other than V3_OK still gets the matching stop from the destructor.
    processing_ = processing;
    return result;
}

v3_result Plugin::process(const float* inLeft, const float* inRight, float* outLeft,
                          float* outRight, int32_t frames, const Point* points, size_t pointCount,
                          ParameterChanges& output)
{
    // The queues are reused from block to block, so the last block's changes are dropped first. If
    // the new points don't fit, the call ends here with V3_INTERNAL_ERR and the plug-in doesn't
    // see the block.
    input_.clear();
    for (size_t i = 0; i < pointCount; ++i)
        if (!input_.add(points[i].id, points[i].offset, points[i].normalized))
            return V3_INTERNAL_ERR;
    // Afterwards `output` holds only what the plug-in reports for this block.
    output.clear();

    // The host's buffers stay the host's: the interface only lacks the const.
    inputChannels_[0] = const_cast<float*>(inLeft);
    inputChannels_[1] = const_cast<float*>(inRight);
    outputChannels_[0] = outLeft;
    outputChannels_[1] = outRight;
    inputBus_.num_channels = 2;
    // The bus structures point at member arrays, which in turn hold the caller's buffers; those
    // only need to last for this call.
    inputBus_.channel_buffers_32 = inputChannels_;
    outputBus_.num_channels = 2;
    outputBus_.channel_buffers_32 = outputChannels_;

    data_.process_mode = V3_REALTIME;
    // Must agree with the sample size given in prepare, as the buffers are read as 32-bit floats.
    data_.symbolic_sample_size = V3_SAMPLE_32;
    data_.nframes = frames;
    data_.num_input_buses = 1;
    data_.num_output_buses = 1;
    data_.inputs = &inputBus_;
    data_.outputs = &outputBus_;
    data_.input_params = input_.changes();
    data_.output_params = output.changes();
    // No events and no process context are passed, so the plug-in has to cope without notes, tempo
    // or transport.
    data_.input_events = nullptr;
    data_.output_events = nullptr;
    data_.ctx = nullptr;
    return v3_cpp_obj(processor_)->process(processor_, &data_);
}

// Component and controller each write to a stream of their own. The return value covers the
// component alone, and both strings are filled even after a failure, with whatever was written
// until then.
v3_result Plugin::saveState(std::string* componentState, v3_result* controllerResult,
                            std::string* controllerState)
{
    MemoryStream component;
    const v3_result result = v3_cpp_obj(component_)->get_state(component_, component.stream());
    *componentState = component.bytes();
    MemoryStream controller;
    *controllerResult = v3_cpp_obj(controller_)->get_state(controller_, controller.stream());
    *controllerState = controller.bytes();
    return result;
}

v3_result Plugin::loadState(const std::string& componentState, int32_t pieceBytes)
{
    // A small `pieceBytes` makes the plug-in read its state in several short pieces, as some
    // streams deliver it.
    MemoryStream component(componentState, pieceBytes);
    const v3_result result = v3_cpp_obj(component_)->set_state(component_, component.stream());
    // If the component refuses the state, the controller is not given it either.
    if (result != V3_OK)
        return result;
    // Hosts hand the controller the component's state as well.
    MemoryStream forController(componentState, pieceBytes);
    // Uses a second stream because the component has already moved the position of the first.
    return v3_cpp_obj(controller_)->set_component_state(controller_, forController.stream());
}

// Asks the controller, so this is the value an editor or host would show and not one read from the
// processor.
double Plugin::normalized(v3_param_id id) const
{
    return v3_cpp_obj(controller_)->get_parameter_normalised(controller_, id);
}

// Only converts the given value; the parameter's current setting plays no part and is not changed.
double Plugin::plain(v3_param_id id, double normalized) const
{
    return v3_cpp_obj(controller_)->normalised_parameter_to_plain(controller_, id, normalized);
}

} // namespace velmora::host::vst3
