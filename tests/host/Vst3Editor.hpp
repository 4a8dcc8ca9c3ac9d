// What a VST3 host gives an editor view on Linux besides a window: the frame around the view
// (IPlugFrame) with the host's run loop (IRunLoop) behind it, and the component handler that
// receives the edits the editor makes (IComponentHandler).
//
// Threads: everything here runs on the test's thread, the host's user-interface thread; the
// run loop calls the view's timers and descriptor handlers from `runOnce` only.
#pragma once

#include "travesty/edit_controller.h"
#include "travesty/view.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::host::vst3
{

// The host's run loop: the timers and file descriptor handlers a view registers, called from
// `runOnce` as a DAW's event loop would. A registered handler is held by reference until it is
// unregistered.
class RunLoop
{
public:
    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    v3_run_loop** loop() { return reinterpret_cast<v3_run_loop**>(&object_); }

    // Waits until the next timer is due (at most `limit`) or a registered descriptor is
    // readable, then calls the handlers of the readable descriptors and of the timers due.
    void runOnce(std::chrono::milliseconds limit);

    size_t timerCount() const { return timers_.size(); }
    size_t handlerCount() const { return handlers_.size(); }
    uint64_t timerCalls() const { return timerCalls_; }
    // References the plug-in holds on the loop itself.
    int references() const { return references_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Timer
    {
        v3_timer_handler** handler;
        std::chrono::milliseconds period;
        Clock::time_point due;
    };
    struct Handler
    {
        v3_event_handler** handler;
        int fd;
    };

    struct Table
    {
        v3_funknown unknown;
        v3_run_loop loop;
    };
    static const Table kTable;
    struct Interface
    {
        const Table* table;
        RunLoop* owner;
    };
    static RunLoop* self(void* object) { return static_cast<Interface*>(object)->owner; }
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj);
    static uint32_t V3_API ref(void* self);
    static uint32_t V3_API unref(void* self);
    static v3_result V3_API registerHandler(void* self, v3_event_handler** handler, int fd);
    static v3_result V3_API unregisterHandler(void* self, v3_event_handler** handler);
    static v3_result V3_API registerTimer(void* self, v3_timer_handler** handler, uint64_t ms);
    static v3_result V3_API unregisterTimer(void* self, v3_timer_handler** handler);

    Interface object_{&kTable, this};
    std::vector<Timer> timers_;
    std::vector<Handler> handlers_;
    uint64_t timerCalls_ = 0;
    int references_ = 0;
};

// The frame around one view: it hands out the run loop, and applies a view's resize request
// as hosts do: the host's window first (through `resizeWindow`), then the view's onSize.
class PlugFrame
{
public:
    PlugFrame(RunLoop& runLoop, std::function<void(int32_t width, int32_t height)> resizeWindow);
    PlugFrame(const PlugFrame&) = delete;
    PlugFrame& operator=(const PlugFrame&) = delete;

    v3_plugin_frame** frame() { return reinterpret_cast<v3_plugin_frame**>(&object_); }
    // Every size the view asked for, in order.
    const std::vector<v3_view_rect>& requests() const { return requests_; }

private:
    struct Table
    {
        v3_funknown unknown;
        v3_plugin_frame frame;
    };
    static const Table kTable;
    struct Interface
    {
        const Table* table;
        PlugFrame* owner;
    };
    static PlugFrame* self(void* object) { return static_cast<Interface*>(object)->owner; }
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj);
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static v3_result V3_API resizeView(void* self, v3_plugin_view** view, v3_view_rect* rect);

    Interface object_{&kTable, this};
    RunLoop& runLoop_;
    std::function<void(int32_t, int32_t)> resizeWindow_;
    std::vector<v3_view_rect> requests_;
};

// One call the controller made on the component handler.
struct Edit
{
    enum class Kind
    {
        Begin,
        Perform,
        End,
        Restart,
    };
    Kind kind;
    v3_param_id id;
    double normalized; // Perform only; the flags for Restart
};

// The component handler a host gives the controller: it keeps every call, in order.
class ComponentHandler
{
public:
    ComponentHandler();
    ComponentHandler(const ComponentHandler&) = delete;
    ComponentHandler& operator=(const ComponentHandler&) = delete;

    v3_component_handler** handler() { return reinterpret_cast<v3_component_handler**>(&object_); }
    const std::vector<Edit>& edits() const { return edits_; }
    void clear() { edits_.clear(); }

private:
    struct Table
    {
        v3_funknown unknown;
        v3_component_handler handler;
    };
    static const Table kTable;
    struct Interface
    {
        const Table* table;
        ComponentHandler* owner;
    };
    static ComponentHandler* self(void* object) { return static_cast<Interface*>(object)->owner; }
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj);
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static v3_result V3_API beginEdit(void* self, v3_param_id id);
    static v3_result V3_API performEdit(void* self, v3_param_id id, double normalized);
    static v3_result V3_API endEdit(void* self, v3_param_id id);
    static v3_result V3_API restartComponent(void* self, int32_t flags);

    Interface object_{&kTable, this};
    std::vector<Edit> edits_;
};

} // namespace velmora::host::vst3
