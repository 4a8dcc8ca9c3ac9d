/*
 * Turns the chain's time constants and corner frequencies into per-sample steps for one rate,
 * leaving no exponential for the followers to compute.
 */
#include "Followers.hpp"

#include <algorithm>

namespace velmora::chain
{

RateCoefficients rateCoefficients(double fs)
{
    RateCoefficients rate;
    rate.smoothing = stepForTime(0.02, fs);
    rate.wet = stepForTime(0.005, fs);
    rate.lowSplit = stepForFrequency(130.0, fs);
    // The corner scales down at low rates to stay below Nyquist: 4800 Hz at 16 kHz, 5200 Hz from
    // about 17.3 kHz up.
    rate.highSplit = stepForFrequency(std::min(0.3 * fs, 5200.0), fs);
    rate.power = stepForTime(0.12, fs);
    rate.sibilance[0] = stepForTime(0.07, fs);
    rate.sibilance[1] = stepForTime(0.001, fs);
    rate.level = stepForTime(0.04, fs);
    rate.essCut[0] = stepForTime(0.09, fs);
    rate.essCut[1] = stepForTime(0.002, fs);
    rate.lowCut[0] = stepForTime(0.2, fs);
    rate.lowCut[1] = stepForTime(0.025, fs);
    rate.glueEnv[0] = stepForTime(0.16, fs);
    rate.glueEnv[1] = stepForTime(0.025, fs);
    rate.fast = stepForTime(0.003, fs);
    rate.slow = stepForTime(0.06, fs);
    rate.glueCut = stepForTime(0.01, fs);
    rate.match = stepForTime(0.7, fs);
    // A count of samples, not a step: 24000 at 48 kHz.
    rate.halfSecond = 0.5 * fs;
    return rate;
}

} // namespace velmora::chain
