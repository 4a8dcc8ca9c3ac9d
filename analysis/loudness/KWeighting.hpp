// ITU-R BS.1770 K-weighting: a high shelf then a high-pass, each a biquad in transposed direct
// form II, designed for any rate. One section on one channel, or the same section of both
// channels as the two lanes of a pair with the same operations in each lane.
#pragma once

#include "Lanes.hpp"

namespace velmora
{

// One biquad section: coefficients and its transposed direct form II state.
struct BiquadSection
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};

// Designs the shelf and the high-pass for `rate`; the states are left as they are.
void designKWeighting(BiquadSection& shelf, BiquadSection& highPass, double rate);

// One step of a section; its states are flushed after every step.
inline double filterSample(BiquadSection& f, double x)
{
    const double y = f.b0 * x + f.s1;
    const double s1 = f.b1 * x - f.a1 * y + f.s2;
    const double s2 = f.b2 * x - f.a2 * y;
    f.s1 = lanes::flushTiny(s1);
    f.s2 = lanes::flushTiny(s2);
    return y;
}

// The same section of the left and the right filter: filterSample on both lanes.
struct BiquadPair
{
    using Pair = lanes::Pair;
    Pair b0, b1, b2, a1, a2, s1, s2;

    BiquadPair(const BiquadSection& left, const BiquadSection& right)
        : b0{left.b0, right.b0}, b1{left.b1, right.b1}, b2{left.b2, right.b2},
          a1{left.a1, right.a1}, a2{left.a2, right.a2}, s1{left.s1, right.s1}, s2{left.s2, right.s2}
    {
    }

    void storeStates(BiquadSection& left, BiquadSection& right) const
    {
        left.s1 = s1[0];
        left.s2 = s2[0];
        right.s1 = s1[1];
        right.s2 = s2[1];
    }

    Pair step(Pair x)
    {
        const Pair y = b0 * x + s1;
        const Pair next1 = b1 * x - a1 * y + s2;
        const Pair next2 = b2 * x - a2 * y;
        s1 = lanes::flushTiny(next1);
        s2 = lanes::flushTiny(next2);
        return y;
    }
};

} // namespace velmora
