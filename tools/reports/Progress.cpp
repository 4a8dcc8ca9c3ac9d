/*
 * Draws a progress bar, a percentage and the estimated time left on one line of stderr, rewritten
 * in place. update drives the drawing and calls finish once the total is reached, while clear
 * wipes the line for other output. visible and finished are the shared state: nothing is drawn
 * after finish.
 */
#include "Progress.hpp"

#include "Os.hpp"

#include <cstdio>

namespace velmora::tool
{

namespace
{

constexpr int kBarWidth = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Before this much is done the rate says little about the rest.
constexpr double kEstimateAfterFraction = 0.02;

} // namespace


ProgressBar::ProgressBar(uint64_t totalUnits, bool wanted)
    : total(totalUnits), enabled(wanted && totalUnits > 0 && os::isTerminal(stderr))
{
}

ProgressBar::~ProgressBar()
{
    if (visible && !finished)
        clear();
}

void ProgressBar::update(uint64_t done)
{
    if (!enabled || finished)
        return;
    lastDone = done;
    const Clock::time_point now = Clock::now();
    // The first draw, a draw after clear and the final one skip the wait.
    if (done < total && visible && now - lastDraw < kRedrawInterval)
        return;
    lastDraw = now;
    draw(done);
    if (done >= total)
        finish();
}

void ProgressBar::draw(uint64_t done)
{
    const double fraction = total == 0 ? 1.0 : double(done > total ? total : done) / double(total);
    char bar[kBarWidth + 1];
    const int filled = int(fraction * kBarWidth);
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';

    char left[32] = "";
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (fraction >= kEstimateAfterFraction && fraction < 1.0)
    {
        // Assumes the rate so far holds: 25% done after 10 s gives 10 * 0.75 / 0.25 = 30 s, shown
        // as 0:30; the 0.5 rounds to the nearest second.
        const auto seconds = static_cast<long>(elapsed * (1.0 - fraction) / fraction + 0.5);
        std::snprintf(left, sizeof left, "  %ld:%02ld left", seconds / 60, seconds % 60);
    }
    std::fprintf(stderr, "\r[%s] %3d%%%-16s", bar, int(fraction * 100.0), left);
    std::fflush(stderr);
    visible = true;
}

void ProgressBar::clear()
{
    if (!enabled || !visible)
        return;
    // With the estimate padded to 16, the drawn line has 63 columns, which 64 spaces cover.
    std::fprintf(stderr, "\r%*s\r", kBarWidth + 24, "");
    std::fflush(stderr);
    visible = false;
}

void ProgressBar::finish()
{
    if (!enabled || finished)
        return;
    draw(total);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    finished = true;
    visible = false;
}

} // namespace velmora::tool
