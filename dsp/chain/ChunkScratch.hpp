// What one stage of a chunk hands to the next, per sample. A chunk never exceeds one
// filter-design interval, so every array is that long; pairs hold left and right. Lives inside
// the chain, written and read by the stages of `processBlock` alone; no block uses a value an
// earlier block left in it.
#pragma once

#include "ChainState.hpp"

#include <cstdint>

namespace velmora::chain
{

struct ChunkScratch
{
    using Pair = lanes::Pair;

    // The signal on its way through the chain: after the input gain, then after the tone path,
    // then after depth and width.
    Pair signal[kDesignInterval];
    Pair aboveHighSplit[kDesignInterval]; // the input-gained signal above the high split
    Pair belowLowSplit[kDesignInterval];  // the low split's output
    float cleanL[kDesignInterval];        // sanitised input, before the input gain
    float cleanR[kDesignInterval];
    float gainedL[kDesignInterval]; // sanitised input times the input gain
    float gainedR[kDesignInterval];

    // Controls: the smoothed settings of each sample, and what derives from them alone.
    double intensity[kDesignInterval];      // 0..1
    float lowAmount[kDesignInterval];       // `low`, %
    float essAmount[kDesignInterval];       // `ess`, %
    float glueAmount[kDesignInterval];      // `glue`, %
    float punchAmount[kDesignInterval];     // `punch`, %
    double colourAmount[kDesignInterval];   // tanh share of the coloured signal
    double depthAmount[kDesignInterval];    // weight of the depth taps
    float width[kDesignInterval];           // `width`, %
    float mix[kDesignInterval];             // `mix`, %
    float inputGain[kDesignInterval];       // factor
    double outputGain[kDesignInterval];     // factor
    double listenLowStep[kDesignInterval];  // 1 - pole of the listen low-pass at 0.7 f
    double listenHighStep[kDesignInterval]; // 1 - pole of the listen low-pass at 1.4 f

    // Detector envelopes.
    double fullPower[kDesignInterval];
    double lowPower[kDesignInterval];
    double sibilanceEnv[kDesignInterval];
    double levelEnv[kDesignInterval];
    double glueEnv[kDesignInterval];
    double fastEnv[kDesignInterval];
    double slowEnv[kDesignInterval];

    // Reduction targets (dB) and the transient gain (dB).
    double lowCutTarget[kDesignInterval];
    double essCutTarget[kDesignInterval];
    double glueCutTarget[kDesignInterval];
    double transientDb[kDesignInterval];
    // What the reduction targets' first pass decided: the sibilance ratio, q and the glue excess
    // where no logarithm is needed, and which samples take theirs from the batch.
    float sibilanceRatio[kDesignInterval];
    float sibilanceQ[kDesignInterval];
    double glueExcess[kDesignInterval];
    int32_t sibilanceNeedsLog[kDesignInterval]; // all bits set where one is needed
    int32_t glueNeedsLog[kDesignInterval];
    float sibilanceLog[kDesignInterval]; // the batch's logarithms, where needed
    float glueLog[kDesignInterval];

    // Gains of the tone path: the band reductions as (gain - 1), the dynamic gain whole.
    double lowCutFactor[kDesignInterval];
    double essCutFactor[kDesignInterval];
    double dynamicGain[kDesignInterval];

    // The level match's power followers: clean input, processed path.
    Pair tapSum[kDesignInterval]; // the depth taps' weighted sum
    double inputPower[kDesignInterval];
    double processedPower[kDesignInterval];
    double matchTarget[kDesignInterval]; // what the match gain follows
    // What the stereo frames' output needs beside the signal: the wet gain (output and match),
    // the listen share, the mix amount and the listen band.
    double wetGain[kDesignInterval];
    double listenShare[kDesignInterval];
    double mixAmount[kDesignInterval];
    Pair listenBand[kDesignInterval];

    // The batches' inputs and outputs: the low-band, sibilance and dynamic gains in dB side by
    // side, then as factors; tanh of both channels interleaved; the logarithms the reduction
    // targets need, in order.
    float gainDbBatch[3 * kDesignInterval];
    float gainBatch[3 * kDesignInterval];
    double tanhIn[2 * kDesignInterval];
    double tanhOut[2 * kDesignInterval];
    float log10In[2 * kDesignInterval];
    float log10Out[2 * kDesignInterval];
};

} // namespace velmora::chain
