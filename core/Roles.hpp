// The six working contexts ("role", one per program) and the two ways the product tests for the
// backing-vocal role. Framework-free; any library may include it.
#pragma once

#include "Parameters.hpp"

#include <cstdint>

namespace velmora
{

// The value of `role`, and the index of the program that selects it.
enum Role : int32_t
{
    kRoleMix = 0,
    kRoleLeadVocal = 1,
    kRoleBacking = 2,
    kRoleInstrumental = 3,
    kRoleDrums = 4,
    kRolePremaster = 5,
};

constexpr int32_t kRoleCount = static_cast<int32_t>(kProgramCount);

// A `role` value as the whole number the rules, the fusion and the labels read: truncated toward
// zero.
constexpr int32_t roleOf(float roleValue)
{
    return static_cast<int32_t>(roleValue);
}

// Whole-number test, for settings that change only between blocks or on a command.
constexpr bool isBackingRole(float roleValue)
{
    return roleOf(roleValue) == kRoleBacking;
}

// Band test, for a smoothed `role` on its way between two roles: it is backing strictly between
// 1.5 and 2.5, compared in single precision, so a role gliding past 2 takes the backing settings
// for as long as it is nearest to 2.
constexpr bool isBackingBand(float smoothedRole)
{
    return smoothedRole > 1.5f && smoothedRole < 2.5f;
}

} // namespace velmora
