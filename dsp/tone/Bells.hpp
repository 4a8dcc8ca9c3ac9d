// The two bells: the resonance cut and the vocal presence, each a peaking section per channel,
// trapezoidal-integrated state-variable filters in double precision. The chain runs all four
// sections as the lanes of one vector; `SvfBell` is one section alone, the same step on one value.
// Coefficients change only through `designBells`; the states carry over a redesign.
#pragma once

#include "Block.hpp"
#include "ChainState.hpp"
#include "Parameters.hpp"
#include "Stage.hpp"

namespace velmora::chain
{

// One step of a bell: the same operations on one section or on every lane of a vector.
template <class V>
VELMORA_STAGE V bellStep(V x, V& ic1eq, V& ic2eq, const V& a1, const V& a2, const V& a3,
                         const V& m1)
{
    const V d = x - ic2eq;
    const V bp = a1 * ic1eq + a2 * d;
    const V lp = ic2eq + a2 * ic1eq + a3 * d;
    // Decaying states would otherwise sink into the denormal range and stall the CPU.
    ic1eq = flushTiny(2.0 * bp - ic1eq);
    ic2eq = flushTiny(2.0 * lp - ic2eq);
    return x + m1 * bp;
}

// One section on its own.
struct SvfBell
{
    double a1 = 1.0; // 1 / (1 + g (g + k))
    double a2 = 0.0; // g a1
    double a3 = 0.0; // g a2
    double k = 1.0;  // damping, 1 / (Q A)
    double m1 = 0.0; // band-pass mix, k (A^2 - 1)
    double ic1eq = 0.0;
    double ic2eq = 0.0;

    double process(double x) { return bellStep(x, ic1eq, ic2eq, a1, a2, a3, m1); }
};

// Turns the smoothed resonance and presence settings into the four sections' coefficients,
// unless they are those the bells were last designed from.
void designBells(BellDesign& design, const ParameterSet& smoothed, double fs);

// The lanes that one step of a chunk's first and last sample leave running: at the first only the
// resonance sections have an input, at the last only the presence sections.
constexpr QuadMask kResonanceLanes{-1, -1, 0, 0};
constexpr QuadMask kPresenceLanes{0, 0, -1, -1};

// One step of all four sections.
VELMORA_STAGE Quad stepBells(BlockState& state, Quad x)
{
    const BellCoefficients& c = state.bells;
    return bellStep(x, state.bellIc1eq, state.bellIc2eq, c.a1, c.a2, c.a3, c.m1);
}

// A step of the sections in `active` alone: the other lanes' states stay as they were.
VELMORA_STAGE Quad stepBells(BlockState& state, Quad x, QuadMask active)
{
    const Quad ic1Before = state.bellIc1eq;
    const Quad ic2Before = state.bellIc2eq;
    const Quad y = stepBells(state, x);
    state.bellIc1eq = active ? state.bellIc1eq : ic1Before;
    state.bellIc2eq = active ? state.bellIc2eq : ic2Before;
    return y;
}

} // namespace velmora::chain
