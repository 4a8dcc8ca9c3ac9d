// Test signals fed straight into an accumulator, and small helpers around it.
#pragma once

#include "AnalysisAccumulator.hpp"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace velmora::test
{

constexpr double kTwoPi = 6.283185307179586;

inline double dbToAmplitude(double db)
{
    return std::pow(10.0, db / 20.0);
}

inline std::unique_ptr<AnalysisAccumulator> makeAccumulator(double rate)
{
    auto acc = std::make_unique<AnalysisAccumulator>();
    acc->reset(rate);
    return acc;
}

// Interleaved stereo material.
struct Stereo
{
    double rate = 48000.0;
    std::vector<float> samples; // left, right

    size_t frames() const { return samples.size() / 2; }
    void append(float left, float right)
    {
        samples.push_back(left);
        samples.push_back(right);
    }
};

// A sine with its own amplitude per channel, phase continuous across appended segments.
inline void appendSine(Stereo& s, double freqHz, double leftAmp, double rightAmp, double seconds)
{
    const size_t start = s.frames();
    const auto count = size_t(std::llround(seconds * s.rate));
    for (size_t i = 0; i < count; ++i)
    {
        const double v = std::sin(kTwoPi * freqHz * double(start + i) / s.rate);
        s.append(float(leftAmp * v), float(rightAmp * v));
    }
}

inline void appendNoise(Stereo& s, double amp, double seconds, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const auto count = size_t(std::llround(seconds * s.rate));
    for (size_t i = 0; i < count; ++i)
        s.append(float(amp * dist(rng)), float(amp * dist(rng)));
}

// Noise whose spectrum falls by 6 dB per octave above about 40 Hz, like the bottom-heavy
// spectrum of a finished mix, with a little white noise on top; the channels are partly
// correlated.
inline void appendMixLikeNoise(Stereo& s, double seconds, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, 1.0);
    const double leak = std::exp(-kTwoPi * 40.0 / s.rate);
    const double gain = 0.25 * std::sqrt(1.0 - leak * leak);
    double left = 0.0, right = 0.0;
    const auto count = size_t(std::llround(seconds * s.rate));
    for (size_t i = 0; i < count; ++i)
    {
        const double common = dist(rng);
        left = leak * left + gain * (common + 0.5 * dist(rng));
        right = leak * right + gain * (common + 0.5 * dist(rng));
        s.append(float(left + 0.002 * dist(rng)), float(right + 0.002 * dist(rng)));
    }
}

inline void feed(AnalysisAccumulator& acc, const Stereo& s, int mode = 2)
{
    for (size_t i = 0; i < s.frames(); ++i)
        analyzeFrame(acc, mode, s.samples[2 * i], s.samples[2 * i + 1]);
}

inline AnalysisSnapshot analyse(const Stereo& s, int mode = 2)
{
    const auto acc = makeAccumulator(s.rate);
    feed(*acc, s, mode);
    return buildSnapshot(*acc);
}

} // namespace velmora::test
