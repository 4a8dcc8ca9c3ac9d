// Each sample's controls: the smoothed settings the stages read, and what derives from them alone
// (the input and output gains, the colour and depth amounts, the listen poles), recorded into the
// chunk's scratch once per sample, or once for a whole settled chunk.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Maths.hpp"
#include "Parameters.hpp"

namespace velmora::chain
{

// Makes `poles` those of `listenHz` at `fs`, unless they already are.
void updateListenPoles(ListenPoles& poles, float listenHz, double fs);

VELMORA_STAGE float memoPowerOfTen(GainMemo& memo, float exponentSource, float divisor)
{
    if (!(exponentSource == memo.key))
    {
        memo.key = exponentSource;
        memo.value = maths::exp10f(exponentSource / divisor);
    }
    return memo.value;
}

// Sample k's controls: copies of the smoothed values and what derives from them alone, the input
// and output gains and the listen poles among them.
VELMORA_STAGE void recordControls(ChunkScratch& scratch, ControlMemos& memos,
                                  const ParameterSet& smoothed, const BlockSettings& settings,
                                  double fs, uint32_t k)
{
    const double intensity = static_cast<double>(smoothed[kParamIntensity]) * 0.01;
    scratch.intensity[k] = intensity;
    scratch.lowAmount[k] = smoothed[kParamLow];
    scratch.essAmount[k] = smoothed[kParamEss];
    scratch.glueAmount[k] = smoothed[kParamGlue];
    scratch.punchAmount[k] = smoothed[kParamPunch];
    scratch.colourAmount[k] = static_cast<double>(smoothed[kParamColor]) * 0.002 * intensity;
    scratch.depthAmount[k] = static_cast<double>(smoothed[kParamDepth]) * 0.01 * intensity *
                             settings.depthRoleFactor * 0.28;
    scratch.width[k] = smoothed[kParamWidth];
    scratch.mix[k] = smoothed[kParamMix];
    scratch.inputGain[k] = memoPowerOfTen(memos.inputGain, smoothed[kParamInput], 20.0f);
    scratch.outputGain[k] =
        static_cast<double>(memoPowerOfTen(memos.outputGain, smoothed[kParamOutput], 20.0f));
    updateListenPoles(memos.listen, smoothed[kParamListenHz], fs);
    scratch.listenLowStep[k] = memos.listen.lowStep;
    scratch.listenHighStep[k] = memos.listen.highStep;
}

// Which of the stages that may rest sample k's controls put to work.
VELMORA_STAGE void noteStagesInUse(StagesInUse& inUse, const ChunkScratch& scratch, uint32_t k)
{
    inUse.dynamics |= (scratch.lowAmount[k] != 0.0f) | (scratch.essAmount[k] != 0.0f) |
                      (scratch.glueAmount[k] != 0.0f) | (scratch.punchAmount[k] != 0.0f);
    inUse.colour |= scratch.colourAmount[k] != 0.0;
    inUse.depth |= scratch.depthAmount[k] != 0.0;
}

} // namespace velmora::chain
