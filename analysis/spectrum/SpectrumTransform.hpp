// The spectrum's transform: 2048 complex values, real and imaginary parts apart, transformed in
// place by radix-2 stages, and its rate-independent tables (bit reversal, twiddles), prepared once
// at construction. Both channels are real, so one complex transform carries them: left as the
// real part, right as the imaginary part.
#pragma once

#include "BandLayout.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

struct SpectrumTransform
{
    SpectrumTransform();

    std::array<double, kSpectrumSize> re{};
    std::array<double, kSpectrumSize> im{};
    std::array<double, kSpectrumSize - 1> twiddleRe{}; // stage with half-size h at offset h - 1
    std::array<double, kSpectrumSize - 1> twiddleIm{};
    std::array<uint16_t, kSpectrumSize> bitReversed{}; // where input n goes before the stages
};

// In-place forward transform of the work area, X[k] = sum x[n] e^(-2 pi i k n / 2048), unscaled.
// The input must already be in bit-reversed order.
void transformInPlace(SpectrumTransform& transform);
// transformInPlace one butterfly at a time: the arithmetic it must match to the bit.
void transformOneByOne(SpectrumTransform& transform);

} // namespace velmora
