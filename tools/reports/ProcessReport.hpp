// What `velmora process` did, and its report: one JSON object or the text, and the warnings it
// gives on stderr.
#pragma once

#include "Parameters.hpp"
#include "Translations.hpp"
#include "WavWriter.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::tool
{

// Where each input parameter's final value came from.
enum class SettingSource
{
    Default,
    Program,
    Set,
    Correction,
};

// A --set value that replaced what auto-fix or apply had chosen for the same parameter.
struct Override
{
    uint32_t index;
    float proposed;
    float value;
};

struct ProcessResult
{
    std::string input;
    std::string output;
    uint64_t frames = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    double seconds = 0.0;
    SampleFormat format = SampleFormat::Float32;
    std::string formatArgument = "f32"; // --format as given
    int program = -1;                   // the program loaded first, -1 for none
    Language language = Language::Plugin;

    // --auto-fix or --apply: what the editor said and set, and the stretch it listened to.
    const char* correction = nullptr; // "auto-fix" or "apply"; null for neither
    std::string message;
    std::vector<std::pair<uint32_t, float>> changes;
    double listenedFromSeconds = 0.0;
    double listenedToSeconds = 0.0;

    // The plug-in's 24 values after the last block: the settings used and the meters.
    std::array<float, kParameterCount> parameters{};
    std::array<SettingSource, kInputParameterCount> sources{};
    std::vector<Override> overrides;

    // The whole files' sample peaks, linear, and the samples an integer format clipped.
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    uint64_t clipped = 0;
};

std::string processJson(const ProcessResult& result);
std::string processText(const ProcessResult& result);
// Lines for stderr: an output above full scale, samples clipped; empty when neither.
std::string processWarnings(const ProcessResult& result);

} // namespace velmora::tool
