/*
 * Evaluates the Hann formula in double and rounds to float; the divisor 2047 brings both ends to
 * zero.
 */
#include "SpectrumWindow.hpp"

#include "Maths.hpp"

namespace velmora
{

std::array<float, kSpectrumSize> hannWindow()
{
    constexpr double kPi = 3.14159265358979323846;
    std::array<float, kSpectrumSize> window{};
    for (uint32_t n = 0; n < kSpectrumSize; ++n)
        window[n] = float(0.5 - 0.5 * maths::cos(2.0 * kPi * n / double(kSpectrumSize - 1)));
    return window;
}

} // namespace velmora
