// The block loop: the one translation unit that includes every stage, so that all of them are
// inlined into the one function (and its AVX2 clone) that runs a block.
#include "ProcessingChain.hpp"

#include "Block.hpp"
#include "CpuClones.hpp"
#include "DepthAndWidth.hpp"
#include "Detectors.hpp"
#include "Followers.hpp"
#include "Meters.hpp"
#include "Monitoring.hpp"
#include "Reductions.hpp"
#include "Smoothing.hpp"
#include "TonePath.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace velmora
{

namespace
{

// Followers decaying in silence would otherwise sink into the denormal range, where every
// operation costs many times its normal price, and stay there. Flushing denormal results and
// operands to zero while the chain runs keeps silence as cheap as signal; only values below the
// smallest normal number (1.2e-38 in single precision, far below audibility) are affected. The
// host's own floating-point mode is restored on the way out.
class FlushDenormals
{
public:
#if defined(__SSE2__)
    FlushDenormals() : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
    }
    ~FlushDenormals()
    {
        _mm_setcsr(saved);
    }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved;
#else
    FlushDenormals() = default;
#endif
};

double sanitiseRate(double rate)
{
    return (std::isfinite(rate) && rate >= 16000.0 && rate <= 192000.0) ? rate
                                                                        : kFallbackSampleRate;
}

} // namespace

ProcessingChain::ProcessingChain()
{
    resetChain(kFallbackSampleRate);
}

void ProcessingChain::resetChain(double newRate)
{
    chainSampleRate = sanitiseRate(newRate);
    state = chain::ChainState{};
    for (auto& line : depthLine)
        std::fill(std::begin(line), std::end(line), 0.0f);
    smoothedValues = targetValues;
    startAtTargets = true;
    for (uint32_t t = 0; t < kDepthTapCount; ++t)
        depthTaps[t] = static_cast<uint32_t>(chain::kDepthTapSeconds[t] * chainSampleRate);
    rate = chain::rateCoefficients(chainSampleRate);
    // What the batches give for reductions of +0 dB and a dynamic gain of 0 dB.
    reductionGains.restCutFactor = static_cast<double>(maths::exp10f(0.0f / -20.0f) - 1.0f);
    reductionGains.restDynamicGain = static_cast<double>(maths::exp10f(0.0f / 20.0f));
    bellDesign.designed.valid = false;
    chain::designBells(bellDesign, smoothedValues, chainSampleRate);
    resetMeters();
}

VELMORA_WITH_AVX2_CLONE void ProcessingChain::processBlock(const float* const* inputs,
                                                           float* const* outputs, uint32_t frames,
                                                           InputMode inputMode)
{
    using namespace chain;
    if (frames == 0)
        return;
    // A host activates with the targets of the block before (the defaults, on a fresh
    // instance); the settings of a project or a render arrive with the first block.
    if (startAtTargets)
    {
        smoothedValues = targetValues;
        startAtTargets = false;
    }
    const FlushDenormals flush;

    const BlockSettings settings =
        settingsForBlock(inputs, outputs, inputMode, targetValues, depthTaps, rate);

    BlockState running(state);
    running.bells = bellDesign.coefficients;
    SmoothingContext controls{targetValues, smoothedValues, controlMemos, bellDesign,
                              chainSampleRate};
    const maths::Batches& batchMaths = *batches;

    // The block runs in chunks that end where the filters are next redesigned, so that one set
    // of coefficients serves a whole chunk. Each chunk runs in stages, each stage over every
    // sample of the chunk before the next starts. A sample still sees exactly the operations
    // of the per-sample order (no stage reads what a later stage writes for the same or an
    // earlier sample); the stages only stop one sample's long chain of dependent operations,
    // and the batched maths inside it, from stalling the next sample's.
    for (uint32_t offset = 0; offset < frames;)
    {
        const uint32_t count =
            std::min(frames - offset, kDesignInterval - running.designCounter % kDesignInterval);
        const bool settled = running.smoothingSettled;
        smoothParameters(running, settings, scratch, controls, count, settled);
        inputAndDetectors(running, settings, scratch, offset, count);
        dynamicGains(running, settings, scratch, reductionGains, batchMaths, count);
        tonePath(running, settings, scratch, depthLine, batchMaths, count);
        depthAndWidth(running, settings, scratch, depthLine, count);
        levelMatchAndMonitoring(running, settings, scratch, offset, count, settled);
        offset += count;
    }

    state = running;
    publishMeters(meters, running);
}

} // namespace velmora
