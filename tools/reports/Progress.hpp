// A progress bar with an estimate of the time left, for work long enough to wait for. It draws
// on stderr only when stderr is a terminal, so a pipeline or a log file never receives it.
//
// One thread draws: the one that owns the bar. Workers report through their own counters.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::tool
{

// Files longer than this, and folders, show progress; shorter work is over before a bar helps.
constexpr double kProgressAfterSeconds = 30.0;

class ProgressBar
{
public:
    // `total` units of work (frames, say); `wanted` false keeps the bar silent.
    ProgressBar(uint64_t total, bool wanted);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool shown() const { return enabled; }

    // `done` of the total units are done; redraws at most ten times a second, and at the end.
    void update(uint64_t done);
    // Removes the bar from the terminal line, so that other output can be printed there; the
    // next update draws it again.
    void clear();
    // Leaves the bar complete on its own line.
    void finish();

private:
    void draw(uint64_t done);

    using Clock = std::chrono::steady_clock;
    uint64_t total;
    bool enabled;
    bool visible = false;
    bool finished = false;
    uint64_t lastDone = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point lastDraw;
};

} // namespace velmora::tool
