/*
 * Computes the coefficients that `stepBells` runs on. `designBells` returns early when the five
 * smoothed inputs match those of the last design; otherwise `designBell` works out each band once
 * and the result fills that band's two channel lanes. Filter states are not touched here, so a
 * redesign does not restart the sections.
 */
#include "Bells.hpp"

#include "Followers.hpp"
#include "Roles.hpp"

#include <algorithm>

namespace velmora::chain
{

namespace
{

struct SectionDesign
{
    double a1, a2, a3, k, m1;
};

SectionDesign designBell(double freqHz, double q, double amplitude, double fs)
{
    SectionDesign d{};
    // The tangent diverges at half the sample rate; the caller's limit of 0.42 fs keeps g below
    // about 3.9.
    const double g = maths::tan(freqHz * kPi / fs);
    d.k = 1.0 / (q * amplitude);
    d.a1 = 1.0 / ((d.k + g) * g + 1.0);
    d.a2 = g * d.a1;
    d.a3 = g * d.a2;
    // At the centre the band-pass gives x / k, so the gain there is 1 + m1 / k = amplitude
    // squared; amplitude 1 gives m1 = 0 and passes the input unchanged.
    d.m1 = (amplitude * amplitude - 1.0) * d.k;
    return d;
}

} // namespace

void designBells(BellDesign& design, const ParameterSet& smoothed, double fs)
{
    const float roleValue = smoothed[kParamRole];
    const float intensityValue = smoothed[kParamIntensity];
    const float resonanceValue = smoothed[kParamResonance];
    const float resHzValue = smoothed[kParamResHz];
    const float presenceValue = smoothed[kParamPresence];

    // The same inputs give the same coefficients: a settled smoothing costs no redesign.
    const DesignInputs& last = design.designed;
    if (last.valid && last.role == roleValue && last.intensity == intensityValue &&
        last.resonance == resonanceValue && last.resHz == resHzValue &&
        last.presence == presenceValue)
        return;
    design.designed = {roleValue, intensityValue, resonanceValue, resHzValue, presenceValue, true};

    const double intensity = static_cast<double>(intensityValue) * 0.01;
    // "COROS / BACKING" only; a role gliding from 0 to 5 passes through it for a few designs.
    const bool backing = isBackingBand(roleValue);
    const double limitHz = 0.42 * fs;

    // Divided by 40 because the gain is the square: 6 at full intensity gives 0.708, a cut of 6
    // dB.
    const double resAmplitude =
        maths::exp10((-static_cast<double>(resonanceValue) * intensity) / 40.0);
    const double resFreq = std::max(std::min(static_cast<double>(resHzValue), limitHz), 20.0);
    const SectionDesign resonance = designBell(resFreq, 2.8, resAmplitude, fs);

    const double presenceFreq = std::max(std::min(backing ? 2800.0 : 3200.0, limitHz), 20.0);
    // A presence of 20 at full intensity gives +0.5 dB, or -0.5 dB for the backing band.
    const double presenceDb =
        (backing ? -1.0 : 1.0) * static_cast<double>(presenceValue) * 0.025 * intensity;
    const double presenceAmplitude = maths::exp10(presenceDb / 40.0);
    const SectionDesign presence = designBell(presenceFreq, 0.75, presenceAmplitude, fs);

    // Both channels of a band share its design.
    BellCoefficients& c = design.coefficients;
    c.a1 = Quad{resonance.a1, resonance.a1, presence.a1, presence.a1};
    c.a2 = Quad{resonance.a2, resonance.a2, presence.a2, presence.a2};
    c.a3 = Quad{resonance.a3, resonance.a3, presence.a3, presence.a3};
    c.m1 = Quad{resonance.m1, resonance.m1, presence.m1, presence.m1};
}

} // namespace velmora::chain
