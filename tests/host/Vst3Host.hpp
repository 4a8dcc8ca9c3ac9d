// A small VST3 host on the interface headers the framework ships: it loads a module, creates
// instances of its audio module class and plays audio through them the way a DAW does (bus
// arrangement, activation, processing with parameter changes queued at sample offsets, output
// parameters read back) and moves their state through memory streams. Only what a host can see
// through the interfaces is used.
//
// Threads: everything on the test's thread except `process`, which a test may run on a thread
// of its own while nothing else touches the instance. `process` allocates nothing and takes no
// lock on the host's side, so that what a counter sees on that thread is the plug-in's.
#pragma once

#include "HostSupport.hpp"

#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::host::vst3
{

// The interface `iid` of a module object, or nullptr; the caller releases what it gets.
template <typename T> T** queryInterface(void* object, const v3_tuid iid)
{
    T** out = nullptr;
    auto** unknown = static_cast<v3_funknown**>(object);
    if ((*unknown)->query_interface(object, iid, reinterpret_cast<void**>(&out)) != V3_OK)
        return nullptr;
    return out;
}

// Gives back one reference to a module object; nothing for nullptr.
inline void release(void* object)
{
    if (object != nullptr)
        v3_cpp_obj_unref(static_cast<v3_funknown**>(object));
}

// The smallest host application a component accepts as its context: it names itself and
// creates the one kind of object a plug-in may ask of it, the messages that its editor and its
// controller exchange. It outlives the module, so its reference counting has nothing to free.
class HostApplication
{
public:
    HostApplication();
    HostApplication(const HostApplication&) = delete;
    HostApplication& operator=(const HostApplication&) = delete;

    v3_funknown** context() { return reinterpret_cast<v3_funknown**>(&object_); }

    // Messages created and not yet released by the module, in the whole process.
    static int liveMessages();

private:
    v3_host_application_cpp table_{};
    v3_host_application_cpp* object_ = &table_;
};

// A host's memory stream (IBStream). Reads and writes move at most `pieceBytes` bytes per call,
// as a stream backed by a file or a socket may.
class MemoryStream
{
public:
    explicit MemoryStream(std::string initial = {}, int32_t pieceBytes = INT32_MAX);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    v3_bstream** stream() { return reinterpret_cast<v3_bstream**>(&object_); }
    const std::string& bytes() const { return bytes_; }

private:
    struct Table
    {
        v3_funknown unknown;
        v3_bstream stream;
    };
    static const Table kTable;
    static MemoryStream* self(void* object);
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj);
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static v3_result V3_API read(void* self, void* buffer, int32_t bytes, int32_t* done);
    static v3_result V3_API write(void* self, void* buffer, int32_t bytes, int32_t* done);
    static v3_result V3_API seek(void* self, int64_t position, int32_t mode, int64_t* result);
    static v3_result V3_API tell(void* self, int64_t* position);

    // What the interface pointer points at: the table, then the way back to this object.
    struct Interface
    {
        const Table* table;
        MemoryStream* owner;
    } object_{&kTable, this};
    std::string bytes_;
    size_t position_ = 0;
    int32_t pieceBytes_;
};

// The parameter changes of one block, in both directions: the host fills one for the plug-in,
// the plug-in fills the other for the host. Fixed capacity, so that a block's worth never
// allocates.
class ParameterChanges
{
public:
    static constexpr int32_t kMaxQueues = 64;
    static constexpr int32_t kMaxPoints = 16;

    ParameterChanges();
    ParameterChanges(const ParameterChanges&) = delete;
    ParameterChanges& operator=(const ParameterChanges&) = delete;

    void clear() { queueCount_ = 0; }
    // Appends a point to the parameter's queue (created on first use); false when full.
    bool add(v3_param_id id, int32_t offset, double value);
    v3_param_changes** changes() { return reinterpret_cast<v3_param_changes**>(&object_); }

    // The last point the list holds for the parameter, if any.
    bool last(v3_param_id id, double* value) const;
    int32_t queueCount() const { return queueCount_; }

private:
    class Queue
    {
    public:
        Queue();
        Queue(const Queue&) = delete;
        Queue& operator=(const Queue&) = delete;

        bool append(int32_t offset, double value);

        v3_param_id id = 0;
        int32_t pointCount = 0;
        std::array<int32_t, kMaxPoints> offsets{};
        std::array<double, kMaxPoints> values{};

        v3_param_value_queue** queue()
        {
            return reinterpret_cast<v3_param_value_queue**>(&object_);
        }

    private:
        struct Table
        {
            v3_funknown unknown;
            v3_param_value_queue queue;
        };
        static const Table kTable;
        static Queue* self(void* object);
        static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj);
        static uint32_t V3_API ref(void*) { return 1; }
        static uint32_t V3_API unref(void*) { return 1; }
        static v3_param_id V3_API getParamId(void* self);
        static int32_t V3_API getPointCount(void* self);
        static v3_result V3_API getPoint(void* self, int32_t index, int32_t* offset, double* value);
        static v3_result V3_API addPoint(void* self, int32_t offset, double value, int32_t* index);

        struct Interface
        {
            const Table* table;
            Queue* owner;
        } object_{&kTable, this};
    };

    struct Table
    {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    static const Table kTable;
    static ParameterChanges* self(void* object);
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj);
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static int32_t V3_API getParamCount(void* self);
    static v3_param_value_queue** V3_API getParamData(void* self, int32_t index);
    static v3_param_value_queue** V3_API addParamData(void* self, v3_param_id* id, int32_t* index);

    Queue* find(v3_param_id id, int32_t* index);

    struct Interface
    {
        const Table* table;
        ParameterChanges* owner;
    } object_{&kTable, this};
    std::array<Queue, kMaxQueues> queues_;
    int32_t queueCount_ = 0;
};

// The loaded module: entry, exit, factory and the audio module class.
class LoadedModule
{
public:
    explicit LoadedModule(const char* path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Empty when the module loaded and offers an audio module class; the reason otherwise.
    const std::string& error() const { return error_; }
    v3_plugin_factory** factory() const { return factory_; }
    const v3_tuid& audioModuleClass() const { return class_; }
    HostApplication& application() { return application_; }

private:
    HostApplication application_; // outlives everything the module hands out
    host::Module library_;
    std::string error_;
    bool entered_ = false;
    v3_plugin_factory** factory_ = nullptr;
    v3_tuid class_{};
};

// One point of a parameter change, as the host queues it for a block.
struct Point
{
    v3_param_id id;
    int32_t offset;
    double normalized;
};

// One instance: component, audio processor and edit controller, initialised; set up for 48 kHz
// stereo and its buses activated by `prepare`.
class Plugin
{
public:
    explicit Plugin(LoadedModule& module);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Empty when the instance is usable; the reason otherwise.
    const std::string& error() const { return error_; }

    // The host's ids of the plug-in's 24 parameters in the table's order (the visible ones, as
    // the controller lists them), the one flagged as bypass and the program list parameter.
    v3_param_id id(uint32_t index) const { return ids_[index]; }
    v3_param_id bypassId() const { return bypassId_; }
    v3_param_id programId() const { return programId_; }
    int32_t programSteps() const { return programSteps_; }
    std::string valueText(v3_param_id id, double normalized) const;

    v3_edit_controller** controller() const { return controller_; }
    v3_component** component() const { return component_; }

    // Bus arrangements (stereo in and out), the buses switched on, processing set up for
    // 48 kHz with blocks of up to `maxBlock` frames. Returns the first failing result.
    v3_result prepare(int32_t maxBlock);
    v3_result setActive(bool active);
    v3_result setProcessing(bool processing);

    // One block: the points are queued for the plug-in, the output parameters come back in
    // `output` (cleared first).
    v3_result process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                      int32_t frames, const Point* points, size_t pointCount,
                      ParameterChanges& output);

    v3_result saveState(std::string* componentState, v3_result* controllerResult,
                        std::string* controllerState);
    v3_result loadState(const std::string& componentState, int32_t pieceBytes = INT32_MAX);

    double normalized(v3_param_id id) const;
    double plain(v3_param_id id, double normalized) const;

private:
    LoadedModule& module_;
    std::string error_;
    v3_component** component_ = nullptr;
    v3_audio_processor** processor_ = nullptr;
    v3_edit_controller** controller_ = nullptr;
    bool componentInitialised_ = false;
    bool controllerInitialised_ = false;
    bool separateController_ = false;
    bool active_ = false;
    bool processing_ = false;
    std::array<v3_param_id, kParameterCount> ids_{};
    v3_param_id bypassId_ = 0;
    v3_param_id programId_ = 0;
    int32_t programSteps_ = -1;

    ParameterChanges input_;
    float* inputChannels_[2] = {};
    float* outputChannels_[2] = {};
    v3_audio_bus_buffers inputBus_{};
    v3_audio_bus_buffers outputBus_{};
    v3_process_data data_{};
};

// Plays `input` through a prepared, active instance in blocks of kHostBlockSizes; `pointsAt`
// gives each block's points (block index, first frame). Output parameters come back per block
// through `onOutput`, when given.
template <typename PointsAt, typename OnOutput>
StereoBuffer play(Plugin& plugin, const StereoBuffer& input, PointsAt pointsAt, OnOutput onOutput,
                  size_t* blocks)
{
    StereoBuffer out;
    out.left.resize(input.frames());
    out.right.resize(input.frames());
    ParameterChanges output;
    size_t block = 0;
    for (size_t start = 0; start < input.frames(); ++block)
    {
        const uint32_t frames = blockAt(block, start, input.frames());
        const std::vector<Point> points = pointsAt(block, start);
        const v3_result result =
            plugin.process(input.left.data() + start, input.right.data() + start,
                           out.left.data() + start, out.right.data() + start,
                           static_cast<int32_t>(frames), points.data(), points.size(), output);
        if (result != V3_OK)
        {
            ADD_FAILURE() << "process failed with " << result << " at block " << block;
            return {};
        }
        onOutput(block, start, frames, output);
        start += frames;
    }
    if (blocks != nullptr)
        *blocks = block;
    return out;
}

} // namespace velmora::host::vst3
