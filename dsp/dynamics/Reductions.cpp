#include "Reductions.hpp"

namespace velmora::chain
{

bool GainMemo::serves(const float* gainDb, uint32_t count) const
{
    // A reduction at rest (none at all, most of the time) keeps one figure for a whole chunk;
    // a moving one usually shows it at the first sample.
    bool unchanged = true;
    for (uint32_t k = 0; k < count && unchanged; ++k)
        unchanged = gainDb[k] == key;
    return unchanged;
}

void gainsOf(const maths::Batches& batches, const float* gainDb, float divisor, float* gain,
             uint32_t count, GainMemo& memo)
{
    if (memo.serves(gainDb, count))
    {
        std::fill(gain, gain + count, memo.value);
        return;
    }
    batches.exp10OfQuotients(gainDb, divisor, gain, count);
    memo.key = gainDb[count - 1];
    memo.value = gain[count - 1];
}

void bandGainsOf(const maths::Batches& batches, ReductionGains& gains, const float* gainDb,
                 float* gain, uint32_t count)
{
    // The two band reductions share their divisor and sit side by side: when both moved, as
    // they usually do together, one batch serves both.
    if (gains.lowCut.serves(gainDb, count) || gains.essCut.serves(gainDb + count, count))
    {
        gainsOf(batches, gainDb, -20.0f, gain, count, gains.lowCut);
        gainsOf(batches, gainDb + count, -20.0f, gain + count, count, gains.essCut);
        return;
    }
    batches.exp10OfQuotients(gainDb, -20.0f, gain, 2 * count);
    gains.lowCut.key = gainDb[count - 1];
    gains.lowCut.value = gain[count - 1];
    gains.essCut.key = gainDb[2 * count - 1];
    gains.essCut.value = gain[2 * count - 1];
}

} // namespace velmora::chain
