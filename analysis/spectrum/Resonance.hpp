// The resonance search: the band standing out most over its neighbours, as long as it holds a
// real share of the energy.
#pragma once

#include "BandLayout.hpp"
#include "BandShares.hpp"

#include <array>

namespace velmora
{

struct Resonance
{
    float hz = 0.0f;           // centre of the most prominent band, 0 when none
    float prominenceDb = 0.0f; // its level over its neighbours', dB
};

// A band that receives no transform bin at this rate always reads -150 dB and says nothing about
// the material, so only neighbours that own a bin (`bandHasBins`) form the reference level; a
// band with no such neighbour has nothing to stand out from.
Resonance findResonance(const BandShares& shares, const std::array<double, kBandCount>& bandEnergy,
                        const std::array<bool, kBandCount>& bandHasBins);

} // namespace velmora
