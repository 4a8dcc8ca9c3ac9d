// Renders signals through a ProcessingChain the way `run` drives it: targets set between blocks,
// meters restarted at every block. The chain is large, so it always lives on the heap.
#pragma once

#include "ProcessingChain.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace velmora::test
{

constexpr double kPi = 3.14159265358979323846;

struct Setting
{
    ParameterIndex index;
    float value;
};

// A target change that takes effect from sample `at` on.
struct Change
{
    size_t at;
    ParameterIndex index;
    float value;
};

struct Signal
{
    std::vector<float> left;
    std::vector<float> right;
    size_t size() const { return left.size(); }
};

struct Render
{
    Signal input;
    Signal output;
    std::unique_ptr<ProcessingChain> chain;
    // Meters of each block, with the block's first sample.
    std::vector<std::pair<size_t, BlockMeters>> blockMeters;

    BlockMeters metersAt(size_t sample) const
    {
        BlockMeters found;
        for (const auto& [start, meters] : blockMeters)
            if (start <= sample)
                found = meters;
        return found;
    }
};

inline std::unique_ptr<ProcessingChain> makeChain(double rate, const std::vector<Setting>& settings)
{
    auto chain = std::make_unique<ProcessingChain>();
    for (const Setting& s : settings)
        chain->targetValues[s.index] = s.value;
    chain->resetChain(rate);
    return chain;
}

// Processes `input` in blocks of `blockSize`, splitting blocks where a change applies.
// `mono` passes null pointers for the right channel, so reading it would crash.
inline void renderInto(Render& render, uint32_t blockSize, const std::vector<Change>& changes = {},
                       bool mono = false)
{
    const size_t total = render.input.size();
    render.output.left.assign(total, 0.0f);
    render.output.right.assign(mono ? 0 : total, 0.0f);
    size_t pos = 0;
    while (pos < total)
    {
        for (const Change& c : changes)
            if (c.at == pos)
                render.chain->targetValues[c.index] = c.value;
        size_t end = std::min(total, pos + blockSize);
        for (const Change& c : changes)
            if (c.at > pos && c.at < end)
                end = c.at;
        const uint32_t frames = static_cast<uint32_t>(end - pos);
        const float* inputs[2] = {render.input.left.data() + pos,
                                  mono ? nullptr : render.input.right.data() + pos};
        float* outputs[2] = {render.output.left.data() + pos,
                             mono ? nullptr : render.output.right.data() + pos};
        render.chain->resetMeters();
        render.chain->processBlock(inputs, outputs, frames, mono ? kInputMono : kInputStereo);
        render.blockMeters.emplace_back(pos, render.chain->meters);
        pos = end;
    }
}

inline Signal makeSignal(double rate, double seconds,
                         const std::function<std::pair<float, float>(size_t, double)>& sample)
{
    Signal s;
    const size_t n = static_cast<size_t>(std::lround(seconds * rate));
    s.left.resize(n);
    s.right.resize(n);
    for (size_t i = 0; i < n; ++i)
        std::tie(s.left[i], s.right[i]) = sample(i, rate);
    return s;
}

inline Signal sine(double rate, double seconds, double freqHz, float amplitude)
{
    return makeSignal(rate, seconds,
                      [=](size_t i, double fs)
                      {
                          const float v =
                              amplitude * static_cast<float>(std::sin(2.0 * kPi * freqHz * i / fs));
                          return std::make_pair(v, v);
                      });
}

// Programme-like material: a level that swells from -40 to 0 dBFS and back, pink-ish noise with
// bright bursts, a low sine, a gap of silence and uncorrelated channels.
inline Signal programme(double rate, double seconds, uint32_t seed = 7)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    float lowL = 0.0f, lowR = 0.0f, prev = 0.0f;
    return makeSignal(
        rate, seconds,
        [&](size_t i, double fs)
        {
            const double t = i / fs;
            const double swell =
                std::pow(10.0, (-40.0 + 40.0 * std::fabs(std::sin(kPi * t / 1.3))) / 20.0);
            const bool gap = std::fmod(t, 1.1) > 0.95;
            const float wL = noise(rng), wR = noise(rng);
            lowL += 0.05f * (wL - lowL);
            lowR += 0.05f * (wR - lowR);
            const float bright = (std::fmod(t, 0.37) < 0.06) ? (wL - prev) : 0.0f;
            prev = wL;
            const float tone = static_cast<float>(0.5 * std::sin(2.0 * kPi * 70.0 * t));
            const float l =
                gap ? 0.0f : static_cast<float>(swell) * (0.6f * lowL + 0.3f * bright + tone);
            const float r =
                gap ? 0.0f : static_cast<float>(swell) * (0.5f * lowR + 0.2f * bright - tone);
            return std::make_pair(l, r);
        });
}

// Every corrective stage engaged, listen off: the heaviest setting of the chain.
inline std::vector<Setting> everyStageActive()
{
    return {{kParamRole, 2},    {kParamIntensity, 90}, {kParamLow, 80},   {kParamResonance, 5},
            {kParamResHz, 900}, {kParamPresence, 70},  {kParamEss, 90},   {kParamGlue, 80},
            {kParamDepth, 60},  {kParamWidth, 150},    {kParamPunch, 60}, {kParamColor, 70},
            {kParamInput, 4},   {kParamOutput, -2},    {kParamMix, 90},   {kParamMatch, 1}};
}

} // namespace velmora::test
