/*
 * Keeps the listen steps until frequency or rate changes, sparing two exponentials per sample.
 */
#include "Controls.hpp"

#include "Followers.hpp"

#include <algorithm>

namespace velmora::chain
{

void updateListenPoles(ListenPoles& poles, float listenHz, double fs)
{
    if (listenHz == poles.listenHz && fs == poles.sampleRate)
        return;
    // Capped so that 1.4 f stays below Nyquist, at most 0.49 fs.
    const double f = std::min(0.35 * fs, static_cast<double>(listenHz));
    // The key is the uncapped frequency, which later calls compare.
    poles.listenHz = listenHz;
    poles.sampleRate = fs;
    poles.highStep = stepForFrequency(1.4 * f, fs);
    poles.lowStep = stepForFrequency(0.7 * f, fs);
}

} // namespace velmora::chain
