#include "KWeighting.hpp"

#include "Maths.hpp"

namespace velmora
{

namespace
{

// The constants reproduce the standard's tabulated 48 kHz coefficients at any rate. pi * f0 is
// given directly so that K = tan(pi f0 / r) loses nothing.
constexpr double kShelfPiF0 = 5284.078578647628; // f0 = 1681.974450955533 Hz
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVh = 1.5848647011308556;     // +3.999843853973347 dB
constexpr double kShelfVb = 1.2587209302325617;     // Vh^0.4996667741545416
constexpr double kHighPassPiF0 = 119.8061151453059; // f0 = 38.13547087602444 Hz
constexpr double kHighPassQ = 0.5003270373238773;

} // namespace

void designKWeighting(BiquadSection& shelf, BiquadSection& highPass, double rate)
{
    {
        const double k = maths::tan(kShelfPiF0 / rate);
        const double a0 = 1.0 + k / kShelfQ + k * k;
        shelf.b0 = (kShelfVh + kShelfVb * k / kShelfQ + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - kShelfVh) / a0;
        shelf.b2 = (kShelfVh - kShelfVb * k / kShelfQ + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / kShelfQ + k * k) / a0;
    }
    {
        const double k = maths::tan(kHighPassPiF0 / rate);
        const double a0 = 1.0 + k / kHighPassQ + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / kHighPassQ + k * k) / a0;
    }
}

} // namespace velmora
