// The reduction targets, four samples at a time: the low-band target and the transient gain,
// which need no logarithm, and the sibilance and glue targets, whose logarithms go out in one
// batch between a pass that finds which samples need one and a pass that uses them.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Constants.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::chain
{

// The four-lane passes round a chunk up to whole vectors; the lanes past its end read and write
// scratch the chunk does not use, and stay inside the arrays only while these hold.
static_assert(kDesignInterval % 4 == 0, "a chunk rounded up to four lanes stays in the scratch");

// dbOf in two halves, so that the logarithm in between can go out in a batch.
VELMORA_STAGE float dbArgument(float x)
{
    return std::max(std::fabs(x), kLevelFloor);
}
VELMORA_STAGE QuadF dbFromLog10(QuadF log10OfArgument)
{
    return 20.0f * log10OfArgument;
}

// The first pass: the low-band target and the transient gain, and for the sibilance and glue
// targets what decides whether theirs needs a logarithm; those that do are queued in order for
// one batch. Returns how many were queued. A count that is not a multiple of four computes lanes
// past the chunk from stale scratch, and never uses them.
VELMORA_STAGE uint32_t planReductionTargets(ChunkScratch& scratch, uint32_t count)
{
    for (uint32_t k = 0; k < count; k += 4)
    {
        const Quad intensity = loadQuad(scratch.intensity + k);
        const QuadF essAmount = loadQuad(scratch.essAmount + k);
        const QuadF glueAmount = loadQuad(scratch.glueAmount + k);
        const QuadF lowAmount = loadQuad(scratch.lowAmount + k);
        const QuadF punchAmount = loadQuad(scratch.punchAmount + k);

        // q only matters when it can be multiplied by something non-zero, and it is limited
        // to 0..12: below -32 dB it is 0, above about -20 dB it is 12, whatever the
        // logarithm says.
        const Quad sibilancePeak = loadQuad(scratch.sibilanceEnv + k);
        const QuadF ratio =
            limited(narrow((sibilancePeak / (loadQuad(scratch.levelEnv + k) + 1e-8) - 0.18) / 0.45),
                    0.0f, 1.0f);
        const QuadF sibilance = narrow(sibilancePeak);
        const QuadFMask sibilanceAudible =
            (essAmount != 0.0f) & (ratio != 0.0f) & (sibilance > 0.025f);
        const QuadFMask sibilanceLoud = sibilance >= 0.1001f;
        store(scratch.sibilanceRatio + k, ratio);
        store(scratch.sibilanceQ + k,
              (sibilanceAudible & sibilanceLoud) ? splatF(12.0f) : splatF(0.0f));
        store(scratch.sibilanceNeedsLog + k, sibilanceAudible & ~sibilanceLoud);

        // Threshold -18 dBFS, 0.4 dB per dB above it, at most 4 dB. Below about -18.4 dB
        // the reduction is 0 and above about -8 dB it is capped, so the logarithm is only
        // needed in between; with `glue` at 0 the target is 0 whatever the level.
        const QuadF glueLevel = narrow(loadQuad(scratch.glueEnv + k));
        const QuadFMask glueAudible = (glueAmount != 0.0f) & (glueLevel > 0.12f);
        const QuadFMask glueLoud = glueLevel >= 0.4f;
        store(scratch.glueExcess + k,
              widen(glueAudible & glueLoud) ? splatQuad(4.0) : splatQuad(0.0));
        store(scratch.glueNeedsLog + k, glueAudible & ~glueLoud);

        // With `low` at 0 the target is a zero whatever the ratio.
        const Quad fullPower = loadQuad(scratch.fullPower + k);
        const QuadF lowExcess =
            limited(narrow((loadQuad(scratch.lowPower + k) / fullPower - 0.38) * 12.0), 0.0f, 4.0f);
        const QuadMask lowOn = (fullPower > 1e-10) & widen(lowAmount != 0.0f);
        store(scratch.lowCutTarget + k,
              lowOn ? widen(lowExcess * lowAmount) * 0.01 * intensity : splatQuad(0.0));

        // With `punch` at 0 the transient gain is a zero (of either sign) whatever the
        // transient is, and either zero gives the same dynamic gain.
        const Quad slow = loadQuad(scratch.slowEnv + k);
        const QuadF transient =
            limited(narrow((loadQuad(scratch.fastEnv + k) - slow) / (slow + 0.01)), 0.0f, 1.0f);
        store(scratch.transientDb + k, widen(punchAmount != 0.0f)
                                           ? widen(transient * punchAmount) * 0.025 * intensity
                                           : splatQuad(0.0));
    }

    uint32_t logCount = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        if (scratch.sibilanceNeedsLog[k])
            scratch.log10In[logCount++] = dbArgument(static_cast<float>(scratch.sibilanceEnv[k]));
        if (scratch.glueNeedsLog[k])
            scratch.log10In[logCount++] = dbArgument(static_cast<float>(scratch.glueEnv[k]));
    }
    return logCount;
}

// The second pass: the batch's logarithms back beside their samples, then the sibilance and glue
// targets, four samples at a time.
VELMORA_STAGE void finishReductionTargets(ChunkScratch& scratch, uint32_t count)
{
    uint32_t logNext = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        if (scratch.sibilanceNeedsLog[k])
            scratch.sibilanceLog[k] = scratch.log10Out[logNext++];
        if (scratch.glueNeedsLog[k])
            scratch.glueLog[k] = scratch.log10Out[logNext++];
    }

    for (uint32_t k = 0; k < count; k += 4)
    {
        const Quad intensity = loadQuad(scratch.intensity + k);
        const QuadF essAmount = loadQuad(scratch.essAmount + k);

        const QuadF qFromLog =
            limited(dbFromLog10(loadQuad(scratch.sibilanceLog + k)) + 32.0f, 0.0f, 12.0f);
        const QuadF q =
            loadQuad(scratch.sibilanceNeedsLog + k) ? qFromLog : loadQuad(scratch.sibilanceQ + k);
        store(scratch.essCutTarget + k,
              widen(essAmount != 0.0f)
                  ? widen(q * loadQuad(scratch.sibilanceRatio + k) * essAmount) * 0.01 * intensity
                  : splatQuad(0.0));

        const Quad levelDb = widen(dbFromLog10(loadQuad(scratch.glueLog + k)));
        const Quad excessFromLog = atMost(atLeast(levelDb + 18.0, 0.0) * 0.4, 4.0);
        const Quad excess = widen(loadQuad(scratch.glueNeedsLog + k))
                                ? excessFromLog
                                : loadQuad(scratch.glueExcess + k);
        store(scratch.glueCutTarget + k,
              excess * widen(loadQuad(scratch.glueAmount + k)) * 0.01 * intensity);
    }
}

} // namespace velmora::chain
