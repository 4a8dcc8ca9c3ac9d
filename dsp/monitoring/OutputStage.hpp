// The output stage: the listen region crossfaded over the wet signal, the clean input crossfaded
// to that by the mix amount, narrowed to single precision, guarded, written and measured. The
// arithmetic and the guard are written once, over one value or the lanes of a vector, and serve
// the three forms below: a stereo chunk two frames at a time, a stereo frame alone (the last of
// an odd chunk), and a mono frame.
#pragma once

#include "Block.hpp"
#include "ChunkScratch.hpp"
#include "Listen.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::chain
{

// The listen band crossfaded over the wet signal, then the clean input crossfaded to that.
template <class V> VELMORA_STAGE V mixed(V clean, V wet, V band, V listen, V amount)
{
    const V y = wet + (band - wet) * listen;
    return clean + (y - clean) * amount;
}

// The output guard: a finite double can still overflow single precision; the host gets the clean
// input for that sample rather than an infinity.
template <class F> VELMORA_STAGE F guarded(F narrowed, F clean)
{
    return finite(narrowed) ? narrowed : clean;
}

// One stereo frame: sample k of the chunk, written at `frame` of the block.
VELMORA_STAGE void outputStereo(BlockState& state, const BlockSettings& settings,
                                const ChunkScratch& scratch, uint32_t frame, uint32_t k,
                                double listen, double amount)
{
    const float cleanL = scratch.cleanL[k];
    const float cleanR = scratch.cleanR[k];
    const Pair clean{static_cast<double>(cleanL), static_cast<double>(cleanR)};
    const Pair out = mixed(clean, splat(scratch.wetGain[k]) * scratch.signal[k],
                           scratch.listenBand[k], splat(listen), splat(amount));
    const float writtenL = guarded(static_cast<float>(out[0]), cleanL);
    const float writtenR = guarded(static_cast<float>(out[1]), cleanR);
    settings.outL[frame] = writtenL;
    settings.outR[frame] = writtenR;
    state.outPeak = std::max(state.outPeak, std::max(std::fabs(writtenL), std::fabs(writtenR)));
}

// A stereo chunk two frames at a time, the samples k and k + 1 as the four lanes [left k, right k,
// left k + 1, right k + 1], and an odd last frame alone. The peak is kept per lane and joined at
// the end: every sample written is finite, so the largest magnitude is the same in any order.
// Shares that do not move are in the chunk's first slot alone.
VELMORA_STAGE void outputStereoChunk(BlockState& state, const BlockSettings& settings,
                                     const ChunkScratch& scratch, uint32_t offset, uint32_t count,
                                     bool sharesMove)
{
    const Quad listenAtRest = splatQuad(scratch.listenShare[0]);
    const Quad mixAtRest = splatQuad(scratch.mixAmount[0]);
    auto twice = [](const double* v, uint32_t k) { return Quad{v[k], v[k], v[k + 1], v[k + 1]}; };
    QuadF peak = splatF(state.outPeak);
    uint32_t k = 0;
    for (; k + 2 <= count; k += 2)
    {
        const QuadF cleanSingle{scratch.cleanL[k], scratch.cleanR[k], scratch.cleanL[k + 1],
                                scratch.cleanR[k + 1]};
        const Quad wet = twice(scratch.wetGain, k) * loadQuad(&scratch.signal[k][0]);
        const Quad band = loadQuad(&scratch.listenBand[k][0]);
        const Quad listen = sharesMove ? twice(scratch.listenShare, k) : listenAtRest;
        const Quad mix = sharesMove ? twice(scratch.mixAmount, k) : mixAtRest;
        const QuadF written =
            guarded(narrow(mixed(widen(cleanSingle), wet, band, listen, mix)), cleanSingle);
        const uint32_t frame = offset + k;
        settings.outL[frame] = written[0];
        settings.outR[frame] = written[1];
        settings.outL[frame + 1] = written[2];
        settings.outR[frame + 1] = written[3];
        const QuadF m = magnitude(written);
        peak = (peak < m) ? m : peak;
    }
    state.outPeak = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
    if (k < count)
    {
        const uint32_t slot = sharesMove ? k : 0;
        outputStereo(state, settings, scratch, offset + k, k, scratch.listenShare[slot],
                     scratch.mixAmount[slot]);
    }
}

// One mono frame. Its wet signal is the mid of the processed pair, and only the left listen
// followers run, there being no right output to feed. It is written as its followers step rather
// than after the chunk: the stereo chunk waits so that two frames fill the four lanes, and one
// channel has no second lane to fill.
VELMORA_STAGE void outputMono(BlockState& state, const BlockSettings& settings,
                              const ChunkScratch& scratch, uint32_t frame, uint32_t k,
                              double wetGain, double listen, double amount)
{
    const float cleanL = scratch.cleanL[k];
    const double clean = static_cast<double>(cleanL);
    const double source = (scratch.signal[k][0] + scratch.signal[k][1]) * 0.5;
    const double wetSample = wetGain * source;
    const double band = followListenLeft(state, scratch, k, clean);
    const float written =
        guarded(static_cast<float>(mixed(clean, wetSample, band, listen, amount)), cleanL);
    settings.outL[frame] = written;
    state.outPeak = std::max(state.outPeak, std::fabs(written));
}

} // namespace velmora::chain
