// Which VST3 and CLAP binaries the Windows host tests load: the ones this build made, unless
// VELMORA_VST3_BINARY or VELMORA_CLAP_BINARY name others. The package checks name the files the
// setup program installed, so that a saved project is played through what a user gets.
// Included ahead of every source of host_tests by the compiler (-include).
#pragma once

#include <cstdlib>

namespace velmora::windows
{

inline const char* binaryPath(const char* variable, const char* built)
{
    const char* chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

} // namespace velmora::windows

#define VELMORA_VST3_BINARY \
    ::velmora::windows::binaryPath("VELMORA_VST3_BINARY", VELMORA_BUILT_VST3_BINARY)
#define VELMORA_CLAP_BINARY \
    ::velmora::windows::binaryPath("VELMORA_CLAP_BINARY", VELMORA_BUILT_CLAP_BINARY)
