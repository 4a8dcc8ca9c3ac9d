// Which transform bins feed which band at the analysed rate, and the band powers of one
// transformed frame. The bands ascend with frequency and take contiguous bins, so each band sums
// one stretch of bins.
#pragma once

#include "BandLayout.hpp"
#include "SpectrumTransform.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

struct BandMap
{
    // Band of each transform bin (-1: outside 30 Hz..fmax, never used), and whether each band
    // receives at least one bin; both follow from the rate alone.
    std::array<int8_t, kSpectrumBins> binBand{};
    std::array<bool, kBandCount> bandHasBins{};
    // The bins of band b are binBegin[b] up to binEnd[b]; empty where a band receives no bin.
    std::array<uint16_t, kBandCount> binBegin{};
    std::array<uint16_t, kBandCount> binEnd{};
};

// The map at a sample rate, as the layout defines it.
BandMap bandMapAt(double rate);

// The power of each band in a transformed frame that carries the left channel as the real part
// and the right as the imaginary part: they are separated again by the conjugate symmetry of
// real spectra. Band by band, each summed in the order of its bins, left channel first: the sums
// of different bands do not wait for one another.
inline void bandPowers(const SpectrumTransform& transform, const BandMap& map,
                       double (&power)[kBandCount])
{
    const double* re = transform.re.data();
    const double* im = transform.im.data();
    // A power of two: multiplying by its reciprocal rounds exactly as dividing by it would, and
    // costs a fraction of a division.
    constexpr double kNorm = double(kSpectrumSize) * double(kSpectrumSize);
    static_assert((kSpectrumSize & (kSpectrumSize - 1)) == 0, "kNorm is a power of two");
    constexpr double kInverseNorm = 1.0 / kNorm;
    for (uint32_t b = 0; b < kBandCount; ++b)
    {
        double sum = 0.0;
        // Left: X_L[k] = (Z[k] + conj Z[N - k]) / 2.
        for (uint32_t k = map.binBegin[b]; k < map.binEnd[b]; ++k)
        {
            const uint32_t mirror = kSpectrumSize - k;
            const double xr = 0.5 * (re[k] + re[mirror]);
            const double xi = 0.5 * (im[k] - im[mirror]);
            sum += (xr * xr + xi * xi) * kInverseNorm;
        }
        // Right: X_R[k] = (Z[k] - conj Z[N - k]) / 2i.
        for (uint32_t k = map.binBegin[b]; k < map.binEnd[b]; ++k)
        {
            const uint32_t mirror = kSpectrumSize - k;
            const double xr = 0.5 * (im[k] + im[mirror]);
            const double xi = 0.5 * (re[mirror] - re[k]);
            sum += (xr * xr + xi * xi) * kInverseNorm;
        }
        power[b] = sum;
    }
}

} // namespace velmora
