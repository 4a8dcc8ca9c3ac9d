#include "BandLayout.hpp"

#include "Maths.hpp"

#include <algorithm>
#include <cmath>

namespace velmora
{

double bandTopHz(double sampleRate)
{
    return std::min(0.45 * sampleRate, kHighestBandHz);
}

double bandCentreHz(double sampleRate, uint32_t band)
{
    // 30 Hz times (top / 30 Hz) to the power (band + 0.5) / 32, through the same logarithm of
    // the ratio that assigns the bins to bands.
    const double lambda = maths::log(bandTopHz(sampleRate) / kLowestBandHz);
    return kLowestBandHz * maths::exp(lambda * ((band + 0.5) / double(kBandCount)));
}

double bandLowerEdgeHz(double sampleRate, uint32_t band)
{
    const double lambda = maths::log(bandTopHz(sampleRate) / kLowestBandHz);
    return kLowestBandHz * maths::exp(lambda * (band / double(kBandCount)));
}

int32_t bandOfFrequency(double f, double top, double lambda)
{
    // Written as a positive test, so that a rate that is not a number leaves every bin unused.
    if (!(f >= kLowestBandHz && f <= top))
        return -1;
    // A top at 30 Hz leaves a single point of the layout: band 0.
    const double position = lambda > 0.0 ? 32.0 * maths::log(f / kLowestBandHz) / lambda : 0.0;
    return static_cast<int32_t>(std::min(std::trunc(position), 31.0));
}

std::array<bool, kBandCount> bandsWithBins(double sampleRate)
{
    std::array<bool, kBandCount> owned{};
    const double top = bandTopHz(sampleRate);
    const double lambda = maths::log(top / kLowestBandHz);
    for (uint32_t k = 1; k < kSpectrumBins; ++k)
    {
        const int32_t band = bandOfFrequency(k * sampleRate / double(kSpectrumSize), top, lambda);
        if (band >= 0)
            owned[band] = true;
    }
    return owned;
}

} // namespace velmora
