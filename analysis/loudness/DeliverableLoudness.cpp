/*
 * Streams interleaved stereo through one K-weighting pass that feeds two energy sums at once: the
 * sub-blocks behind integrated loudness, and the slices behind the momentary, short-term and range
 * figures. process cuts its input into runs that end at the nearer boundary of the two, so chunks
 * may have any size. reset has to come first, since it designs the filters; result only reads, and
 * leaves out a sub-block or slice still open.
 */
#include "DeliverableLoudness.hpp"

#include "CpuClones.hpp"
#include "Lanes.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmora
{

namespace
{

// A figure in dB of mean-square energy, floored at silence.
float loudnessOf(double meanSquare)
{
    return float(std::max(gatingBlockLoudness(meanSquare), double(kLevelFloorDb)));
}

// The K-weighting of a run of frames in which neither a sub-block nor a slice ends before its
// last frame: the same operations in the same order as the snapshot's frame loop, so that the
// sub-block energies, and with them integrated loudness, are the same to the bit.
template <int mode>
inline __attribute__((always_inline)) double weightRun(LoudnessMeter& meter, const float* in,
                                                       size_t count)
{
    using lanes::Pair;
    // Continues the open sub-block's sum frame by frame; adding runEnergy to it afterwards would
    // round differently and lose the bit-exact match.
    double subBlockEnergy = meter.subBlockEnergy;
    double runEnergy = 0.0;
    BiquadPair shelf(meter.filters[0][0], meter.filters[1][0]);
    BiquadPair highPass(meter.filters[0][1], meter.filters[1][1]);
    BiquadSection& shelfLeft = meter.filters[0][0];
    BiquadSection& highPassLeft = meter.filters[0][1];
    for (size_t i = 0; i < count; ++i)
    {
        // A NaN or infinity would linger in the recursive filter states and spoil later energy, so
        // it counts as 0.
        const float left = std::isfinite(in[2 * i]) ? in[2 * i] : 0.0f;
        const float right = std::isfinite(in[2 * i + 1]) ? in[2 * i + 1] : 0.0f;
        double frameEnergy;
        if (mode == 1)
        {
            const double y = filterSample(highPassLeft, filterSample(shelfLeft, double(left)));
            frameEnergy = y * y;
        }
        else
        {
            const Pair y = highPass.step(shelf.step(Pair{double(left), double(right)}));
            const Pair weighted = y * y;
            frameEnergy = weighted[0] + weighted[1];
        }
        subBlockEnergy += frameEnergy;
        runEnergy += frameEnergy;
    }
    // The pairs work on copies of the states, so mode 2 has to write them back. Mode 1 advanced
    // the left sections in place, and storing here would put back their states from before the
    // run.
    if (mode != 1)
    {
        shelf.storeStates(meter.filters[0][0], meter.filters[1][0]);
        highPass.storeStates(meter.filters[0][1], meter.filters[1][1]);
    }
    meter.subBlockEnergy = subBlockEnergy;
    return runEnergy;
}

} // namespace

void DeliverableMeter::reset(uint32_t sampleRate, int loudnessMode)
{
    rate = std::max<uint32_t>(sampleRate, 1);
    mode = loudnessMode == 1 ? 1 : 2;
    designLoudnessFilters(gated, double(rate));
    // Set after the design call, which resets the whole meter and puts channels back to 2.
    gated.channels = mode;
    resetSlidingLoudness(sliding, rate);
    range = LoudnessRangeHistogram{};
    resetTruePeak(peaks, double(rate));
    sliceEnergy = 0.0;
    frames = 0;
}

VELMORA_WITH_AVX2_CLONE void DeliverableMeter::process(const float* interleaved, size_t count)
{
    truePeakFrames(peaks, interleaved, count);
    while (count != 0)
    {
        // At 11025 Hz the tenth slice ends at frame 1102 but the first sub-block at 1103, so the
        // boundaries are tracked separately and a one-frame run lies between them.
        const size_t toSubBlockEnd = size_t(gated.blockLength - gated.subBlockFrames);
        const size_t toSliceEnd = size_t(sliding.sliceEndFrame - frames);
        const size_t run = std::min({count, toSubBlockEnd, toSliceEnd});
        sliceEnergy += mode == 1 ? weightRun<1>(gated, interleaved, run)
                                 : weightRun<2>(gated, interleaved, run);
        interleaved += 2 * run;
        count -= run;
        frames += run;
        gated.subBlockFrames += run;
        if (gated.subBlockFrames >= gated.blockLength)
            finishSubBlock(gated);
        if (frames >= sliding.sliceEndFrame)
        {
            double shortTerm = 0.0;
            // True comes only on every tenth slice from the 300th on, so the range takes in full 3
            // s windows, while the short-term maximum also covers earlier, partly silent ones.
            if (finishSlice(sliding, sliceEnergy, shortTerm))
                addShortTermValue(range, shortTerm);
            sliceEnergy = 0.0;
        }
    }
}

DeliverableLoudness DeliverableMeter::result() const
{
    DeliverableLoudness r;
    r.integratedLufs = float(integratedLoudness(gated.gating));
    r.loudnessRangeLu = float(loudnessRange(range));
    if (sliding.shortTermMax > 0.0)
        r.shortTermMaxLufs = loudnessOf(sliding.shortTermMax);
    if (sliding.momentaryMax > 0.0)
        r.momentaryMaxLufs = loudnessOf(sliding.momentaryMax);
    r.truePeakDbtp = dbOf(float(truePeak(peaks)));
    r.samplePeakDbfs = dbOf(float(std::max(peaks.samplePeak[0], peaks.samplePeak[1])));
    r.plrDb = r.truePeakDbtp - r.integratedLufs;
    r.seconds = float(double(frames) / double(rate));
    return r;
}

DeliverableLoudness measureTrack(const ReferenceTrack& track, int mode, size_t first, size_t count)
{
    const auto meter = std::make_unique<DeliverableMeter>();
    meter->reset(track.sampleRate, mode);
    // Clamped before the subtraction, which is unsigned and would wrap: in a track of 1000 frames,
    // first 900 and count 500 leave 100 frames, and first 1200 leaves none.
    first = std::min(first, track.frames());
    count = std::min(count, track.frames() - first);
    meter->process(track.samples.data() + 2 * first, count);
    return meter->result();
}

} // namespace velmora
