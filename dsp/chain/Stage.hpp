// What every stage header of the chain shares. The stages are free functions over an explicit
// context (the block's settings and running state, the chunk's scratch, and what the stage keeps
// between blocks), included by ProcessingChain.cpp alone and forced inline there: after inlining,
// `processBlock` is one function again, the block's settings and running state are locals whose
// address never escapes, and the compiler keeps them in registers through each stage's loop as it
// would plain variables.
#pragma once

#include "Lanes.hpp"

#define VELMORA_STAGE inline __attribute__((always_inline))

namespace velmora::chain
{
using namespace velmora::lanes;
} // namespace velmora::chain
