// The demo's mix, synthesised inside the tool so that the demo needs no audio from anywhere:
// 14 s of stereo at 48 kHz with the defects the plug-in is built to find. A bass-heavy bed
// (bass line, kick, a low chord and a rumble of noise), a vocal-like line band-limited to the
// voice's range with sibilant bursts, a narrow resonance ringing at kDemoResonanceHz, and the
// whole mix scaled so that its kicks go over full scale to kDemoPeakDbfs.
//
// Deterministic: a fixed seed, the tool's own noise generator and the product's own maths, so
// the same samples come out on every machine.
#pragma once

#include "ReferenceWav.hpp"

#include <cstdint>

namespace velmora::tool
{

constexpr uint32_t kDemoSampleRate = 48000;
constexpr double kDemoSeconds = 14.0;
constexpr double kDemoResonanceHz = 3000.0;
constexpr double kDemoPeakDbfs = 1.5;
constexpr uint64_t kDemoSeed = 0x5eed2026;

ReferenceTrack synthesiseDemoMix();

} // namespace velmora::tool
