// Facts every part of the product shares: the level floor that silence reads as, the flush floor
// of decaying filter states, the rate used when the host's is unusable and the loudness offset of
// ITU-R BS.1770. Framework-free; any library may include it.
#pragma once

#include "Maths.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora
{

// Silence reads -90 dB in the meters, the analysis and the editor: 20 log10(kLevelFloor).
constexpr float kLevelFloorDb = -90.0f;
constexpr float kLevelFloor = 3.16228e-5f;

// 20 log10(max(|x|, kLevelFloor)) in single precision.
inline float dbOf(float x)
{
    return 20.0f * maths::log10f(std::max(std::fabs(x), kLevelFloor));
}

// A filter state below this magnitude is set to zero, so that a decaying tail never sinks into
// the denormal range, where every operation costs many times its normal price.
constexpr double kFlushFloor = 1e-25;

// The chain and the analysis run at this rate when the host's is not one they can use.
constexpr double kFallbackSampleRate = 48000.0;

// The longest block a host may announce: a million frames, far beyond any real host's (offline
// renders use tens of thousands at most). The framework's wrappers allocate buffers of the
// announced length, so an absurd announcement would take gigabytes, or throw where no
// exception may pass.
constexpr uint32_t kMaxHostBlockFrames = 1u << 20;

// ITU-R BS.1770: loudness = -0.691 + 10 log10 of the K-weighted mean square.
constexpr double kLoudnessOffsetDb = -0.691;

} // namespace velmora
