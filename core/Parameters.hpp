// The parameter table, the programs and the state keys: the one place that the plug-in, the
// chain, the diagnosis, the editor and the tools read names, ranges and defaults from.
// Framework-free, so every library and every test can include it.
#pragma once

#include "Constants.hpp"

#include <array>
#include <cmath>
#include <cstdint>

namespace velmora
{

enum class ParameterKind : uint8_t
{
    Integer,
    Continuous,
    Switch,
    Output,
};

struct ParameterInfo
{
    const char* name;
    const char* symbol;
    const char* unit;
    float minValue;
    float maxValue;
    float defaultValue;
    ParameterKind kind;
};

constexpr uint32_t kParameterCount = 24;
constexpr uint32_t kInputParameterCount = 20;
constexpr uint32_t kProgramCount = 6;
constexpr uint32_t kStateCount = 3;

enum ParameterIndex : uint32_t
{
    kParamRole = 0,
    kParamIntensity,
    kParamLow,
    kParamResonance,
    kParamResHz,
    kParamPresence,
    kParamEss,
    kParamGlue,
    kParamDepth,
    kParamWidth,
    kParamPunch,
    kParamColor,
    kParamInput,
    kParamOutput,
    kParamMix,
    kParamBefore,
    kParamMatch,
    kParamBypass,
    kParamListen,
    kParamListenHz,
    kParamInPeak,
    kParamOutPeak,
    kParamReduction,
    kParamEssReduction,
};

constexpr ParameterInfo kParameters[kParameterCount] = {
    {"Contexto", "role", "", 0.0f, 5.0f, 0.0f, ParameterKind::Integer},
    {"Intensidad", "intensity", "%", 0.0f, 100.0f, 65.0f, ParameterKind::Continuous},
    {"Control graves", "low", "%", 0.0f, 100.0f, 0.0f, ParameterKind::Continuous},
    {"Control resonancia", "resonance", "dB", 0.0f, 6.0f, 0.0f, ParameterKind::Continuous},
    {"Frecuencia resonancia", "res_hz", "Hz", 60.0f, 12000.0f, 600.0f, ParameterKind::Continuous},
    {"Presencia vocal", "presence", "%", 0.0f, 100.0f, 0.0f, ParameterKind::Continuous},
    {"Control eses", "ess", "%", 0.0f, 100.0f, 0.0f, ParameterKind::Continuous},
    {"Cohesion", "glue", "%", 0.0f, 100.0f, 0.0f, ParameterKind::Continuous},
    {"Profundidad", "depth", "%", 0.0f, 100.0f, 0.0f, ParameterKind::Continuous},
    {"Anchura", "width", "%", 0.0f, 150.0f, 100.0f, ParameterKind::Continuous},
    {"Transitorios", "punch", "%", -100.0f, 100.0f, 0.0f, ParameterKind::Continuous},
    {"Color armonico", "color", "%", 0.0f, 100.0f, 0.0f, ParameterKind::Continuous},
    {"Entrada", "input", "dB", -18.0f, 18.0f, 0.0f, ParameterKind::Continuous},
    {"Salida", "output", "dB", -24.0f, 6.0f, 0.0f, ParameterKind::Continuous},
    {"Mezcla efecto", "mix", "%", 0.0f, 100.0f, 100.0f, ParameterKind::Continuous},
    {"Antes", "before", "", 0.0f, 1.0f, 0.0f, ParameterKind::Switch},
    {"Igualar nivel", "match", "", 0.0f, 1.0f, 1.0f, ParameterKind::Switch},
    {"Bypass", "bypass", "", 0.0f, 1.0f, 0.0f, ParameterKind::Switch},
    {"Escuchar region", "listen", "", 0.0f, 1.0f, 0.0f, ParameterKind::Switch},
    {"Frecuencia escucha", "listen_hz", "Hz", 30.0f, 16000.0f, 1000.0f, ParameterKind::Continuous},
    {"Entrada pico", "in_peak", "dB", kLevelFloorDb, 24.0f, kLevelFloorDb, ParameterKind::Output},
    {"Salida pico", "out_peak", "dB", kLevelFloorDb, 24.0f, kLevelFloorDb, ParameterKind::Output},
    {"Reduccion", "reduction", "dB", 0.0f, 24.0f, 0.0f, ParameterKind::Output},
    {"Reduccion eses", "ess_reduction", "dB", 0.0f, 12.0f, 0.0f, ParameterKind::Output},
};

// A program's index is also the value of `role` it selects.
constexpr const char* kProgramNames[kProgramCount] = {
    "MEZCLA", "VOZ PRINCIPAL", "COROS / BACKING", "INSTRUMENTAL", "DRUMS", "PREMASTER",
};

enum StateIndex : uint32_t
{
    kStateAnalyze = 0,
    kStateCancel,
    kStateReference,
};

constexpr const char* kStateKeys[kStateCount] = {"analyze", "cancel", "reference"};

// The 20 input parameters in index order; what proposals and the history store.
using ParameterSet = std::array<float, kInputParameterCount>;

constexpr bool isRoundedParameter(uint32_t index)
{
    return index < kParameterCount && (kParameters[index].kind == ParameterKind::Integer ||
                                       kParameters[index].kind == ParameterKind::Switch);
}

// Limits a value to the row's range, maximum first, then minimum; no rounding. What the editor's
// mirror and its knob drags hold.
inline float clampParameter(uint32_t index, float value)
{
    const ParameterInfo& row = kParameters[index];
    if (value > row.maxValue)
        value = row.maxValue;
    if (value < row.minValue)
        value = row.minValue;
    return value;
}

// Limits a finite value to the row's range and rounds integers and switches to the nearest whole
// number, halves away from zero: what the plug-in stores. The caller has already dropped
// non-finite values and indices beyond the table.
inline float limitParameter(uint32_t index, float value)
{
    value = clampParameter(index, value);
    if (isRoundedParameter(index))
        value = std::round(value);
    return value;
}

// All 24 defaults, meters included.
constexpr std::array<float, kParameterCount> defaultParameterValues()
{
    std::array<float, kParameterCount> values{};
    for (uint32_t i = 0; i < kParameterCount; ++i)
        values[i] = kParameters[i].defaultValue;
    return values;
}

// The 20 input defaults.
constexpr ParameterSet defaultParameterSet()
{
    ParameterSet set{};
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        set[i] = kParameters[i].defaultValue;
    return set;
}

namespace detail
{
constexpr bool sameText(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}
} // namespace detail

// The index of the row with this symbol, or kParameterCount when none has it; usable in
// constant expressions, so a table that names parameters by symbol is checked when it compiles.
constexpr uint32_t parameterIndex(const char* symbol)
{
    for (uint32_t i = 0; i < kParameterCount; ++i)
        if (detail::sameText(kParameters[i].symbol, symbol))
            return i;
    return kParameterCount;
}

} // namespace velmora
