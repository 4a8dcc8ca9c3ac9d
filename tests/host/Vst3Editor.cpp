/*
 * Gives a plug-in's editor view the host objects it calls back into, as C function tables over C++
 * classes. Each object the plug-in sees is a table pointer followed by its owner, so the static
 * functions recover the C++ instance through self(). A view asks PlugFrame for the run loop,
 * registers timers and descriptors there, and is called back from runOnce, which works on the same
 * lists that registration changes. Resize requests and parameter edits are recorded in call order.
 */
#include "Vst3Editor.hpp"

#include <algorithm>
#include <poll.h>
#include <thread>

namespace velmora::host::vst3
{

namespace
{

// Every interface has to answer for the base FUnknown as well as for its own id, so both count as
// a match.
bool matchesAny(const v3_tuid iid, const v3_tuid own)
{
    return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, own);
}

} // namespace

// ---------------------------------------------------------------------------------------------

const RunLoop::Table RunLoop::kTable = {
    {queryInterface, ref, unref},
    {registerHandler, unregisterHandler, registerTimer, unregisterTimer},
};

RunLoop::RunLoop() = default;

RunLoop::~RunLoop()
{
    // Whatever a view left registered is given back, so that it can be freed.
    for (const Timer& timer : timers_)
        v3_cpp_obj_unref(timer.handler);
    for (const Handler& handler : handlers_)
        v3_cpp_obj_unref(handler.handler);
}

v3_result V3_API RunLoop::queryInterface(void* object, const v3_tuid iid, void** obj)
{
    if (!matchesAny(iid, v3_run_loop_iid))
    {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    ref(object);
    *obj = object;
    return V3_OK;
}

uint32_t V3_API RunLoop::ref(void* object)
{
    return static_cast<uint32_t>(++self(object)->references_);
}

// The count starts at 0 and covers only what was taken through ref, so nothing is deleted when it
// returns to 0.
uint32_t V3_API RunLoop::unref(void* object)
{
    return static_cast<uint32_t>(--self(object)->references_);
}

v3_result V3_API RunLoop::registerHandler(void* object, v3_event_handler** handler, int fd)
{
    if (handler == nullptr || fd < 0)
        return V3_INVALID_ARG;
    // Given back by unregisterHandler or the destructor. Registering one handler twice makes two
    // entries with a reference each.
    v3_cpp_obj_ref(handler);
    self(object)->handlers_.push_back({handler, fd});
    return V3_OK;
}

v3_result V3_API RunLoop::unregisterHandler(void* object, v3_event_handler** handler)
{
    auto& handlers = self(object)->handlers_;
    const auto found = std::find_if(handlers.begin(), handlers.end(),
                                    [&](const Handler& h) { return h.handler == handler; });
    if (found == handlers.end())
        return V3_INVALID_ARG;
    // Erased before the reference goes, since that may free the handler and the list must not keep
    // a pointer to it. Only the first matching entry is removed.
    handlers.erase(found);
    v3_cpp_obj_unref(handler);
    return V3_OK;
}

v3_result V3_API RunLoop::registerTimer(void* object, v3_timer_handler** handler, uint64_t ms)
{
    if (handler == nullptr || ms == 0)
        return V3_INVALID_ARG;
    v3_cpp_obj_ref(handler);
    const std::chrono::milliseconds period(ms);
    self(object)->timers_.push_back({handler, period, Clock::now() + period});
    return V3_OK;
}

v3_result V3_API RunLoop::unregisterTimer(void* object, v3_timer_handler** handler)
{
    auto& timers = self(object)->timers_;
    const auto found = std::find_if(timers.begin(), timers.end(),
                                    [&](const Timer& t) { return t.handler == handler; });
    if (found == timers.end())
        return V3_INVALID_ARG;
    timers.erase(found);
    v3_cpp_obj_unref(handler);
    return V3_OK;
}

void RunLoop::runOnce(std::chrono::milliseconds limit)
{
    // With a limit of 50 ms and timers due in 16 and 30 ms, the wake-up lies 16 ms ahead. An
    // overdue timer puts it in the past, which means no wait.
    auto wakeUp = Clock::now() + limit;
    for (const Timer& timer : timers_)
        wakeUp = std::min(wakeUp, timer.due);
    std::vector<pollfd> fds;
    for (const Handler& handler : handlers_)
        fds.push_back({handler.fd, POLLIN, 0});
    if (fds.empty())
    {
        std::this_thread::sleep_until(wakeUp);
    }
    else
    {
        // Rounded up, so that the wait never ends just before the timer is due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeUp - Clock::now());
        // A negative timeout tells poll to wait without end, so a wake-up already passed is raised
        // to 0 and poll returns at once.
        poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    }

    // A handler may unregister itself or another while being called: each is looked up again
    // before its call.
    for (const pollfd& fd : fds)
    {
        if ((fd.revents & POLLIN) == 0)
            continue;
        const auto found = std::find_if(handlers_.begin(), handlers_.end(),
                                        [&](const Handler& h) { return h.fd == fd.fd; });
        if (found != handlers_.end())
            v3_cpp_obj(found->handler)->on_fd_is_set(found->handler, fd.fd);
    }
    const auto now = Clock::now();
    // Collected first and called afterwards, because on_timer may register or unregister timers
    // and so move the elements of timers_.
    std::vector<v3_timer_handler**> due;
    for (Timer& timer : timers_)
        if (timer.due <= now)
        {
            due.push_back(timer.handler);
            // Counted from now and not from the missed time, so a late round makes one call and no
            // burst: with a period of 16 ms, due at 100 and reached at 150, the next is due at
            // 166.
            timer.due = now + timer.period;
        }
    for (v3_timer_handler** handler : due)
    {
        // An earlier on_timer in this round may have removed this handler, and its object may have
        // gone with the reference.
        const bool stillThere = std::any_of(timers_.begin(), timers_.end(),
                                            [&](const Timer& t) { return t.handler == handler; });
        if (!stillThere)
            continue;
        ++timerCalls_;
        v3_cpp_obj(handler)->on_timer(handler);
    }
}

// ---------------------------------------------------------------------------------------------

const PlugFrame::Table PlugFrame::kTable = {
    {queryInterface, ref, unref},
    {resizeView},
};

PlugFrame::PlugFrame(RunLoop& runLoop, std::function<void(int32_t, int32_t)> resizeWindow)
    : runLoop_(runLoop), resizeWindow_(std::move(resizeWindow))
{
}

v3_result V3_API PlugFrame::queryInterface(void* object, const v3_tuid iid, void** obj)
{
    if (matchesAny(iid, v3_plugin_frame_iid))
    {
        *obj = object;
        return V3_OK;
    }
    if (v3_tuid_match(iid, v3_run_loop_iid))
    {
        v3_run_loop** loop = self(object)->runLoop_.loop();
        // The loop counts its references, unlike the frame, whose ref is fixed at 1. Without this
        // one the plug-in's later unref would take the count below 0.
        v3_cpp_obj_ref(loop);
        *obj = loop;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}

v3_result V3_API PlugFrame::resizeView(void* object, v3_plugin_view** view, v3_view_rect* rect)
{
    if (view == nullptr || rect == nullptr)
        return V3_INVALID_ARG;
    PlugFrame* frame = self(object);
    // Recorded before the window and the view are called, so the request is kept even when on_size
    // fails.
    frame->requests_.push_back(*rect);
    frame->resizeWindow_(rect->right - rect->left, rect->bottom - rect->top);
    v3_view_rect size = *rect;
    return v3_cpp_obj(view)->on_size(view, &size);
}

// ---------------------------------------------------------------------------------------------

const ComponentHandler::Table ComponentHandler::kTable = {
    {queryInterface, ref, unref},
    {beginEdit, performEdit, endEdit, restartComponent},
};

ComponentHandler::ComponentHandler() = default;

v3_result V3_API ComponentHandler::queryInterface(void* object, const v3_tuid iid, void** obj)
{
    const bool known = matchesAny(iid, v3_component_handler_iid);
    *obj = known ? object : nullptr;
    return known ? V3_OK : V3_NO_INTERFACE;
}

v3_result V3_API ComponentHandler::beginEdit(void* object, v3_param_id id)
{
    self(object)->edits_.push_back({Edit::Kind::Begin, id, 0.0});
    return V3_OK;
}

v3_result V3_API ComponentHandler::performEdit(void* object, v3_param_id id, double normalized)
{
    self(object)->edits_.push_back({Edit::Kind::Perform, id, normalized});
    return V3_OK;
}

v3_result V3_API ComponentHandler::endEdit(void* object, v3_param_id id)
{
    self(object)->edits_.push_back({Edit::Kind::End, id, 0.0});
    return V3_OK;
}

v3_result V3_API ComponentHandler::restartComponent(void* object, int32_t flags)
{
    // A double holds every int32_t exactly, so the flags can be cast back unchanged. No parameter
    // is involved, and the id is just filled with 0.
    self(object)->edits_.push_back({Edit::Kind::Restart, 0, static_cast<double>(flags)});
    return V3_OK;
}

} // namespace velmora::host::vst3
