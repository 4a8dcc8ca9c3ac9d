/*
 * Turns the summed band energies into mean levels per frame and into low and high shares of the
 * total.
 */
#include "BandShares.hpp"

#include "Maths.hpp"

#include <algorithm>

namespace velmora
{

BandShares bandShares(const std::array<double, kBandCount>& bandEnergy, uint32_t frameCount,
                      double rate)
{
    BandShares shares;
    const double frameDivisor = double(std::max<uint32_t>(frameCount, 1));
    double total = 0.0;
    for (uint32_t b = 0; b < kBandCount; ++b)
        total += bandEnergy[b];
    shares.totalEnergy = total;
    // In silence each share becomes 0 / 1e-20 = 0 instead of 0 / 0.
    const double totalFloor = std::max(total, 1e-20);
    for (uint32_t b = 0; b < kBandCount; ++b)
    {
        const double e = bandEnergy[b];
        // The floor keeps the logarithm finite: a band without energy reads -150 dB.
        shares.bandDb[b] = float(10.0 * maths::log10(std::max(e / frameDivisor, 1e-15)));
        shares.centreHz[b] = bandCentreHz(rate, b);
        if (shares.centreHz[b] < 180.0)
            shares.lowShare += float(e / totalFloor);
        if (shares.centreHz[b] > 4500.0)
            shares.highShare += float(e / totalFloor);
    }
    return shares;
}

} // namespace velmora
