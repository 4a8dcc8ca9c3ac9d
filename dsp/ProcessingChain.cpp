#include "ProcessingChain.hpp"

#include <cmath>

namespace velmora
{

namespace
{
constexpr float kDbFloor = 3.16228e-5f;
constexpr float kInputLimit = 32.0f;

// Non-finite host samples count as silence; anything beyond +-32 is limited.
inline float sanitiseSample(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return std::fmin(std::fmax(x, -kInputLimit), kInputLimit);
}
} // namespace

float dbOf(float x)
{
    return 20.0f * std::log10(std::fmax(std::fabs(x), kDbFloor));
}

ProcessingChain::ProcessingChain() { resetChain(kFallbackSampleRate); }

double ProcessingChain::sanitiseRate(double rate)
{
    return (std::isfinite(rate) && rate >= 16000.0 && rate <= 192000.0) ? rate
                                                                         : kFallbackSampleRate;
}

void ProcessingChain::resetChain(double rate)
{
    chainSampleRate = sanitiseRate(rate);
    smoothedValues = targetValues;
    resetMeters();
}

void ProcessingChain::processBlock(const float* const* inputs, float* const* outputs,
                                   uint32_t frames, int32_t inputMode)
{
    if (frames == 0)
        return;
    const bool mono = inputMode < 2;
    float inPeak = 0.0f;
    float outPeak = 0.0f;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float left = sanitiseSample(inputs[0][i]);
        const float right = mono ? left : sanitiseSample(inputs[1][i]);
        inPeak = std::fmax(inPeak, std::fmax(std::fabs(left), std::fabs(right)));
        outputs[0][i] = mono ? 0.5f * (left + right) : left;
        outPeak = std::fmax(outPeak, std::fabs(outputs[0][i]));
        if (!mono)
        {
            outputs[1][i] = right;
            outPeak = std::fmax(outPeak, std::fabs(right));
        }
    }
    meters.inPeakDb = std::fmax(meters.inPeakDb, dbOf(inPeak));
    meters.outPeakDb = std::fmax(meters.outPeakDb, dbOf(outPeak));
}

} // namespace velmora
