/*
 * Compares each candidate band's level with the mean of up to four neighbours and keeps the
 * largest excess.
 */
#include "Resonance.hpp"

namespace velmora
{

Resonance findResonance(const BandShares& shares, const std::array<double, kBandCount>& bandEnergy,
                        const std::array<bool, kBandCount>& bandHasBins)
{
    Resonance found;
    const double total = shares.totalEnergy;
    // Written as a negation so that a NaN total also returns the empty result.
    if (!(total > 1e-12))
        return found;
    float best = 0.0f;
    // Two bands are needed on either side, so only bands 2 to 29 can win.
    for (uint32_t j = 2; j + 2 < kBandCount; ++j)
    {
        if (shares.centreHz[j] < 100.0)
            continue;
        float neighbourSum = 0.0f;
        int neighbours = 0;
        for (const uint32_t n : {j - 2, j - 1, j + 1, j + 2})
            if (bandHasBins[n])
            {
                neighbourSum += shares.bandDb[n];
                ++neighbours;
            }
        if (neighbours == 0)
            continue;
        const float prominence = shares.bandDb[j] - neighbourSum / float(neighbours);
        // Strictly greater: of equal bands the lowest stays.
        if (prominence > best && bandEnergy[j] / total > 0.04)
        {
            found.prominenceDb = prominence;
            found.hz = float(shares.centreHz[j]);
            best = prominence;
        }
    }
    return found;
}

} // namespace velmora
