/*
 * Implements the host callbacks a CLAP plug-in's editor calls, and a small loop that drives its
 * timers. The static callbacks receive only the `clap_host_t`, so `self` recovers the object from
 * the context pointer stored with the plug-in. Timers registered through them wait in `timers_`
 * until `runOnce` sleeps, picks the due ones and calls the plug-in's `on_timer`.
 */
#include "ClapEditor.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

namespace velmora::host::clap
{

const clap_host_gui_t EditorHost::kGui = {
    resizeHintsChanged, requestResize, requestShow, requestHide, closed,
};

const clap_host_timer_support_t EditorHost::kTimerSupport = {
    registerTimer,
    unregisterTimer,
};

EditorHost::EditorHost(Plugin& plugin, std::function<bool(uint32_t, uint32_t)> resizeWindow)
    : plugin_(plugin), resizeWindow_(std::move(resizeWindow))
{
    // `this` is the pointer `self` later casts back, so it must stay an `EditorHost*`.
    plugin_.setHostExtensions(lookup, this);
    if (const clap_plugin_t* p = plugin_.plugin())
    {
        gui_ = static_cast<const clap_plugin_gui_t*>(p->get_extension(p, CLAP_EXT_GUI));
        timerSupport_ = static_cast<const clap_plugin_timer_support_t*>(
            p->get_extension(p, CLAP_EXT_TIMER_SUPPORT));
    }
}

EditorHost::~EditorHost()
{
    // The plug-in must outlive this object; clearing the context keeps it from pointing at a
    // destroyed host.
    plugin_.setHostExtensions(nullptr, nullptr);
}

const void* EditorHost::lookup(void*, const char* id)
{
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &kGui;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &kTimerSupport;
    return nullptr;
}

EditorHost* EditorHost::self(const clap_host_t* host)
{
    return static_cast<EditorHost*>(Plugin::extensionContext(host));
}

void CLAP_ABI EditorHost::resizeHintsChanged(const clap_host_t* host)
{
    ++self(host)->resizeHintChanges_;
}

bool CLAP_ABI EditorHost::requestResize(const clap_host_t* host, uint32_t width, uint32_t height)
{
    EditorHost* editorHost = self(host);
    // Recorded before the window is asked, so refused sizes are kept too.
    editorHost->requests_.push_back({width, height});
    return editorHost->resizeWindow_(width, height);
}

bool CLAP_ABI EditorHost::registerTimer(const clap_host_t* host, uint32_t periodMs, clap_id* id)
{
    // A zero period would leave the timer due on every pass.
    if (periodMs == 0 || id == nullptr)
        return false;
    EditorHost* editorHost = self(host);
    const std::chrono::milliseconds period(periodMs);
    *id = editorHost->nextTimer_++;
    editorHost->timers_.push_back({*id, period, Clock::now() + period});
    return true;
}

bool CLAP_ABI EditorHost::unregisterTimer(const clap_host_t* host, clap_id id)
{
    auto& timers = self(host)->timers_;
    const auto found =
        std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == id; });
    if (found == timers.end())
        return false;
    timers.erase(found);
    return true;
}

void EditorHost::runOnce(std::chrono::milliseconds limit)
{
    // With a 50 ms limit and a timer due in 16 ms, this sleeps 16 ms; an overdue timer means no
    // sleep.
    auto wakeUp = Clock::now() + limit;
    for (const Timer& timer : timers_)
        wakeUp = std::min(wakeUp, timer.due);
    std::this_thread::sleep_until(wakeUp);

    const auto now = Clock::now();
    std::vector<clap_id> due;
    for (Timer& timer : timers_)
        if (timer.due <= now)
        {
            due.push_back(timer.id);
            // Counted from now, so missed periods are dropped: period 10, due at 100, woken at 135
            // gives one call and 145 next.
            timer.due = now + timer.period;
        }
    // A timer's call may unregister timers: each is looked up again before its call.
    for (const clap_id id : due)
    {
        const bool stillThere =
            std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
        if (!stillThere || timerSupport_ == nullptr)
            continue;
        ++timerCalls_;
        timerSupport_->on_timer(plugin_.plugin(), id);
    }
}

} // namespace velmora::host::clap
