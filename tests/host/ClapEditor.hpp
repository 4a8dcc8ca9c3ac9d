// The host's side of a CLAP editor embedded in a window of the host's: the clap.gui callbacks
// (the editor's resize requests are kept and applied to the host's window) and
// clap.timer-support (the timers the editor registers, called at their period from
// `runOnce`, the way a DAW's event loop calls them).
//
// Threads: everything here runs on the test's thread, the host's main thread.
#pragma once

#include "ClapHost.hpp"

#include "clap/ext/gui.h"
#include "clap/ext/timer-support.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::host::clap
{

class EditorHost
{
public:
    // Offers the two extensions to `plugin` for the editor host's lifetime. `resizeWindow`
    // resizes the host's window and says whether it did.
    EditorHost(Plugin& plugin, std::function<bool(uint32_t width, uint32_t height)> resizeWindow);
    ~EditorHost();
    EditorHost(const EditorHost&) = delete;
    EditorHost& operator=(const EditorHost&) = delete;

    // The plug-in's gui extension, or nullptr.
    const clap_plugin_gui_t* gui() const { return gui_; }

    // Waits until the next timer is due (at most `limit`), then calls the timers due.
    void runOnce(std::chrono::milliseconds limit);

    struct Size
    {
        uint32_t width, height;
    };
    // Every size the editor asked for, in order.
    const std::vector<Size>& requests() const { return requests_; }
    size_t timerCount() const { return timers_.size(); }
    uint64_t timerCalls() const { return timerCalls_; }
    int resizeHintChanges() const { return resizeHintChanges_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Timer
    {
        clap_id id;
        std::chrono::milliseconds period;
        Clock::time_point due;
    };

    static const void* lookup(void* context, const char* id);
    static EditorHost* self(const clap_host_t* host);

    static void CLAP_ABI resizeHintsChanged(const clap_host_t* host);
    static bool CLAP_ABI requestResize(const clap_host_t* host, uint32_t width, uint32_t height);
    static bool CLAP_ABI requestShow(const clap_host_t*) { return false; }
    static bool CLAP_ABI requestHide(const clap_host_t*) { return false; }
    static void CLAP_ABI closed(const clap_host_t*, bool) {}
    static bool CLAP_ABI registerTimer(const clap_host_t* host, uint32_t periodMs, clap_id* id);
    static bool CLAP_ABI unregisterTimer(const clap_host_t* host, clap_id id);

    static const clap_host_gui_t kGui;
    static const clap_host_timer_support_t kTimerSupport;

    Plugin& plugin_;
    std::function<bool(uint32_t, uint32_t)> resizeWindow_;
    const clap_plugin_gui_t* gui_ = nullptr;
    const clap_plugin_timer_support_t* timerSupport_ = nullptr;
    std::vector<Timer> timers_;
    clap_id nextTimer_ = 1;
    uint64_t timerCalls_ = 0;
    int resizeHintChanges_ = 0;
    std::vector<Size> requests_;
};

} // namespace velmora::host::clap
