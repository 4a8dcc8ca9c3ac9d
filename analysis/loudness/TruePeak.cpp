#include "TruePeak.hpp"

#include "CpuClones.hpp"
#include "Maths.hpp"

#include <algorithm>
#include <cmath>

namespace velmora
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 7.0;
constexpr double kTwiceFromRate = 96000.0;

// The modified Bessel function of the first kind, order 0, by its power series: only additions,
// multiplications and divisions, so the design is the same on every machine.
double besselI0(double x)
{
    const double quarterSquare = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 64 && term > 1e-18 * sum; ++k)
    {
        term *= quarterSquare / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

} // namespace

void resetTruePeak(TruePeakMeter& meter, double rate)
{
    meter = TruePeakMeter{};
    meter.factor = rate >= kTwiceFromRate ? 2 : 4;
    const uint32_t phases = meter.factor;
    // The prototype is centred on a sample: phase 0 passes the samples through (delayed), and
    // the other phases fall exactly between them, at 1/4, 1/2, 3/4 or at 1/2.
    const uint32_t length = phases * kTruePeakTaps;
    const uint32_t centre = length / 2;
    const double windowNorm = besselI0(kKaiserBeta);
    double prototype[4 * kTruePeakTaps] = {};
    for (uint32_t m = 0; m < length; ++m)
    {
        const int32_t offset = int32_t(m) - int32_t(centre); // in output samples
        double sinc = 1.0;
        if (offset % int32_t(phases) != 0)
        {
            const double t = double(offset) / double(phases); // in input samples
            sinc = maths::sin(kPi * t) / (kPi * t);
        }
        else if (offset != 0)
            sinc = 0.0;
        const double r = double(offset) / double(centre);
        prototype[m] =
            sinc * besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / windowNorm;
    }
    // Output phase p at input sample n: the sum over k of prototype[k phases + p] x[n - k].
    for (uint32_t p = 0; p < phases; ++p)
    {
        double gain = 0.0;
        for (uint32_t k = 0; k < kTruePeakTaps; ++k)
            gain += prototype[k * phases + p];
        for (uint32_t k = 0; k < kTruePeakTaps; ++k)
            meter.coefficient[k][p] = prototype[k * phases + p] / gain;
    }
}

// Quads live only inside the function below, so the warning that a four-wide vector's calling
// convention depends on the instruction set does not apply. It is given for the AVX2 clone as the
// file ends, so it stays off to the end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

VELMORA_WITH_AVX2_CLONE void truePeakFrames(TruePeakMeter& meter, const float* interleaved,
                                            size_t count)
{
    using lanes::Quad;
    constexpr uint32_t kHistory = kTruePeakTaps - 1;
    while (count != 0)
    {
        const size_t n = std::min<size_t>(count, kTruePeakBlock);
        for (int channel = 0; channel < 2; ++channel)
        {
            double* x = meter.samples[channel];
            double samplePeak = meter.samplePeak[channel];
            for (size_t i = 0; i < n; ++i)
            {
                const float s = interleaved[2 * i + size_t(channel)];
                const double v = std::isfinite(s) ? double(s) : 0.0;
                x[kHistory + i] = v;
                samplePeak = std::max(samplePeak, std::fabs(v));
            }
            meter.samplePeak[channel] = samplePeak;

            Quad peaks = lanes::splatQuad(0.0);
            for (size_t i = 0; i < n; ++i)
            {
                // x[kHistory + i] is the newest sample, tap 0.
                const double* newest = x + kHistory + i;
                Quad sum = meter.coefficient[0] * lanes::splatQuad(newest[0]);
                for (uint32_t k = 1; k < kTruePeakTaps; ++k)
                    sum += meter.coefficient[k] * lanes::splatQuad(newest[-int(k)]);
                const Quad magnitude = lanes::magnitude(sum);
                peaks = peaks < magnitude ? magnitude : peaks;
            }
            const double blockPeak =
                std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
            meter.peak[channel] = std::max(meter.peak[channel], blockPeak);
            std::copy(x + n, x + n + kHistory, x);
        }
        interleaved += 2 * n;
        count -= n;
    }
}

double truePeak(const TruePeakMeter& meter)
{
    return std::max({meter.peak[0], meter.peak[1], meter.samplePeak[0], meter.samplePeak[1]});
}

} // namespace velmora
