// The engine's small status codes, shared by the plug-in, the analysis, the editor and the
// tools. Framework-free; any library may include it.
#pragma once

#include <cstdint>

namespace velmora
{

// How many input channels the host connects: a mono input is read from channel 0 alone.
enum InputMode : int32_t
{
    kInputMono = 1,
    kInputStereo = 2,
};

// Where the reference import stands; the editor shows a text for each.
enum ReferenceStatus : int32_t
{
    kReferenceNone = 0,
    kReferencePending = 1,
    kReferenceReady = 2,
    kReferenceInsufficient = 3,
    kReferenceFailed = 4,
};

} // namespace velmora
