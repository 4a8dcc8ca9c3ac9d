// The corrective chain that `run` executes on the host's audio thread. Everything inside
// belongs to the audio thread; `resetChain` runs only while the host does not call `run`.
#pragma once

#include "Parameters.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

struct BlockMeters
{
    float inPeakDb = -90.0f;
    float outPeakDb = -90.0f;
    float reductionDb = 0.0f;
    float essReductionDb = 0.0f;
};

class ProcessingChain
{
public:
    // Rates outside 16..192 kHz, or not finite, run the chain at this rate.
    static constexpr double kFallbackSampleRate = 48000.0;

    ProcessingChain();

    // Clears every state and designs the chain for `rate` (sanitised).
    void resetChain(double rate);

    // Block meters restart with every block.
    void resetMeters() { meters = BlockMeters{}; }

    // The per-sample loop; `inputMode` 1 reads only input 0 and writes only output 0.
    void processBlock(const float* const* inputs, float* const* outputs, uint32_t frames,
                      int32_t inputMode);

    static double sanitiseRate(double rate);

    double chainSampleRate = kFallbackSampleRate;
    ParameterSet targetValues = defaultParameterSet();
    ParameterSet smoothedValues = defaultParameterSet();
    BlockMeters meters;
};

// 20 log10(max(|x|, floor)) in single precision: silence reads -90 dB.
float dbOf(float x);

} // namespace velmora
