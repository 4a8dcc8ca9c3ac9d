// The corrective chain that `run` executes on the host's audio thread: input stage, band splits
// and detectors, the per-channel tone path (band reductions, two bells, dynamic gain, colour,
// depth taps), width, level match, monitoring and the output guard. Everything inside belongs to
// the audio thread; `resetChain` runs only while the host does not call `run`.
//
// The arithmetic is part of the product's sound: single precision where a gain, a parameter or a
// dB figure is involved, double precision for the signal and every follower, in a fixed order.
// Every exponential, logarithm, tangent and tanh is the product's own (Maths.hpp), never the C
// library's. Renders are therefore bit-identical whatever the host's block size, the C library or
// the processor. Denormals are flushed to zero while a block runs, so a silence after a loud
// passage costs no more than the passage.
//
// This is the chain's public face. Its state is listed once in chain/ChainState.hpp; each stage
// lives in a header of its own (the README's layout names them), all run by `processBlock`.
#pragma once

#include "ChainState.hpp"
#include "ChunkScratch.hpp"
#include "Constants.hpp"
#include "EngineCodes.hpp"
#include "Maths.hpp"
#include "Parameters.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

// The four meter values of one block; restarted at the start of every block.
struct BlockMeters
{
    float inPeakDb = kLevelFloorDb;  // sanitised input before the input gain, both channels
    float outPeakDb = kLevelFloorDb; // the samples handed to the host
    float reductionDb = 0.0f;        // largest glue plus low-band reduction
    float essReductionDb = 0.0f;     // largest sibilance-band reduction
};

class ProcessingChain
{
public:
    ProcessingChain();

    // Holds 256 KiB of delay line: lives inside its owner, never copied.
    ProcessingChain(const ProcessingChain&) = delete;
    ProcessingChain& operator=(const ProcessingChain&) = delete;

    // Clears every state and designs the chain for `rate` (sanitised: rates outside 16..192 kHz,
    // or not finite, run the chain at kFallbackSampleRate); the targets survive and the smoothed
    // values jump to them. The first block after a reset starts its smoothed values at the
    // targets it was given, so that the settings present when processing starts apply from its
    // first sample instead of gliding in from whatever the chain held before.
    void resetChain(double rate);

    // Block meters restart with every block.
    void resetMeters() { meters = BlockMeters{}; }

    // The per-sample loop. `kInputMono` reads only input 0 and writes only output 0;
    // `kInputStereo` reads and writes both channels. A frame count of 0 touches nothing, not
    // even the pointers.
    void processBlock(const float* const* inputs, float* const* outputs, uint32_t frames,
                      InputMode inputMode);

    double chainSampleRate = kFallbackSampleRate;
    ParameterSet targetValues = defaultParameterSet();   // as copied at block start
    ParameterSet smoothedValues = defaultParameterSet(); // after the per-sample smoothing
    chain::ChainState state;                             // the signal's state between blocks
    // Coloured signal, left and right side by side: a tap reads both channels in one load.
    float depthLine[kDepthLineLength][2] = {};
    std::array<uint32_t, kDepthTapCount> depthTaps{}; // samples
    bool startAtTargets = true; // the next block with frames is the first after a reset
    BlockMeters meters;
    // What runs the per-sample batches. Every path gives the same bits, so this decides speed
    // alone; the fastest the processor runs unless replaced between blocks.
    const maths::Batches* batches = &maths::batches();

private:
    chain::RateCoefficients rate;
    chain::ControlMemos controlMemos;
    chain::BellDesign bellDesign;
    chain::ReductionGains reductionGains;
    chain::ChunkScratch scratch{};
};

} // namespace velmora
