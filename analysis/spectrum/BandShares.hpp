// The spectrum's figures from the band energies summed over the spectrum frames: each band's mean
// power in dB, and the shares of the energy in the bands centred below 180 Hz and above 4.5 kHz.
#pragma once

#include "BandLayout.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

struct BandShares
{
    std::array<float, kBandCount> bandDb{}; // mean band power, dB
    float lowShare = 0.0f;                  // 0..1
    float highShare = 0.0f;                 // 0..1
    double totalEnergy = 0.0;               // every band's energy summed
    std::array<double, kBandCount> centreHz{};
};

// `frameCount` spectrum frames' worth of band energies at `rate`.
BandShares bandShares(const std::array<double, kBandCount>& bandEnergy, uint32_t frameCount,
                      double rate);

} // namespace velmora
