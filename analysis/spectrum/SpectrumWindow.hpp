// The window of every spectrum frame: a symmetric Hann window over the 2048 frames of the
// history, w[0] = w[2047] = 0, in single precision.
#pragma once

#include "BandLayout.hpp"

#include <array>

namespace velmora
{

std::array<float, kSpectrumSize> hannWindow();

} // namespace velmora
