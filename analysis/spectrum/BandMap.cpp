/*
 * Walks the transform bins upward once and records for each band the half-open run of bins it
 * owns, which bandPowers then sums without searching.
 */
#include "BandMap.hpp"

#include "Maths.hpp"

namespace velmora
{

BandMap bandMapAt(double rate)
{
    BandMap map;
    const double top = bandTopHz(rate);
    const double lambda = maths::log(top / kLowestBandHz);
    map.binBand.fill(-1);
    for (uint32_t k = 1; k < kSpectrumBins; ++k)
    {
        const int32_t owner = bandOfFrequency(k * rate / double(kSpectrumSize), top, lambda);
        if (owner < 0)
            continue;
        const auto band = static_cast<int8_t>(owner);
        map.binBand[k] = band;
        if (!map.bandHasBins[band])
            map.binBegin[band] = uint16_t(k);
        // Moves on with each further bin, so it stops one past the band's last.
        map.binEnd[band] = uint16_t(k + 1);
        map.bandHasBins[band] = true;
    }
    return map;
}

} // namespace velmora
