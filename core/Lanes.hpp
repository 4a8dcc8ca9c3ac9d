// Vectors of two and four lanes for the loops of the chain and the analysis: left and right side
// by side, both sections of two filters, or four samples of one signal. Each lane gets exactly
// the IEEE-754 operations the scalar arithmetic would, in the same order: a conversion rounds to
// nearest as a cast does, a comparison is the scalar one lane by lane, and a select keeps what the
// scalar branch would have computed. A loop over lanes therefore gives the bits of the loop over
// values it replaces, and the helpers below are the only forms of each idea in the product.
//
// For code compiled for the baseline instruction set, whose AVX2 clones (CpuClones.hpp) inline
// these helpers; the maths' AVX2 and AVX-512F files keep lanes of their own (MathsLanes.hpp), so
// that no copy compiled for a wider set can stand in for a baseline one at link time.
#pragma once

#include "Constants.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Four-lane vectors pass by value only between inline functions, here and in the loops that
// use them, so GCC's note that their calling convention depends on AVX does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velmora::lanes
{

using Pair = double __attribute__((vector_size(16))); // left, right
using PairMask = long long __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));
using QuadMask = long long __attribute__((vector_size(32)));
using QuadF = float __attribute__((vector_size(16)));
using QuadFMask = int __attribute__((vector_size(16)));

// Whole vectors from and to memory at any alignment.
template <class V, class T> inline V load(const T* p)
{
    static_assert(sizeof(V) % sizeof(T) == 0, "whole values in a vector");
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Quad loadQuad(const double* p)
{
    return load<Quad>(p);
}
inline QuadF loadQuad(const float* p)
{
    return load<QuadF>(p);
}
inline QuadFMask loadQuad(const int32_t* p)
{
    return load<QuadFMask>(p);
}
template <class T, class V> inline void store(T* p, const V& v)
{
    static_assert(sizeof(V) % sizeof(T) == 0, "whole values in a vector");
    std::memcpy(p, &v, sizeof v);
}

inline Pair splat(double x)
{
    return Pair{x, x};
}
inline Quad splatQuad(double x)
{
    return Quad{x, x, x, x};
}
inline QuadF splatF(float x)
{
    return QuadF{x, x, x, x};
}

// Double to single and back, each lane as a cast.
inline QuadF narrow(Quad v)
{
    return __builtin_convertvector(v, QuadF);
}
inline Quad widen(QuadF v)
{
    return __builtin_convertvector(v, Quad);
}
inline QuadMask widen(QuadFMask m)
{
    return __builtin_convertvector(m, QuadMask);
}

inline bool anyLane(QuadMask m)
{
    return (m[0] | m[1] | m[2] | m[3]) != 0;
}

// std::min(x, high) then std::max(that, low), lane by lane.
inline QuadF limited(QuadF x, float low, float high)
{
    const QuadF upper = (splatF(high) < x) ? splatF(high) : x;
    return (upper < splatF(low)) ? splatF(low) : upper;
}
inline Quad atLeast(Quad x, double low) // std::max(x, low)
{
    return (x < splatQuad(low)) ? splatQuad(low) : x;
}
inline Quad atMost(Quad x, double high) // std::min(x, high)
{
    return (splatQuad(high) < x) ? splatQuad(high) : x;
}

// Correctly rounded in each lane, as std::sqrt is.
inline Pair squareRoot(Pair x)
{
#if defined(__SSE2__)
    return (Pair)_mm_sqrt_pd((__m128d)x);
#else
    return Pair{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}
inline Quad squareRoot(Quad x)
{
    const Pair low = squareRoot(Pair{x[0], x[1]});
    const Pair high = squareRoot(Pair{x[2], x[3]});
    return Quad{low[0], low[1], high[0], high[1]};
}

// |x| by clearing the sign bit, as std::fabs does.
inline double magnitude(double x)
{
    return std::fabs(x);
}
inline Pair magnitude(Pair v)
{
    return (Pair)((PairMask)v & 0x7fffffffffffffffLL);
}
inline Quad magnitude(Quad v)
{
    return (Quad)((QuadMask)v & 0x7fffffffffffffffLL);
}
inline QuadF magnitude(QuadF v)
{
    return (QuadF)((QuadFMask)v & 0x7fffffff);
}

// The one flush rule of decaying filter states: a magnitude below kFlushFloor becomes +0,
// anything else (a NaN too) stays. On a double, and on every lane of a Pair or a Quad, where the
// comparison's mask clears the lanes it holds.
inline double flushTiny(double x)
{
    return magnitude(x) < kFlushFloor ? 0.0 : x;
}
inline Pair flushTiny(Pair v)
{
    const PairMask tiny = magnitude(v) < splat(kFlushFloor);
    return (Pair)((PairMask)v & ~tiny);
}
inline Quad flushTiny(Quad v)
{
    const QuadMask tiny = magnitude(v) < splatQuad(kFlushFloor);
    return (Quad)((QuadMask)v & ~tiny);
}

// std::isfinite by the bits: a magnitude below that of infinity. On a float and lane by lane.
inline bool finite(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7fffffffu) < 0x7f800000u;
}
inline QuadFMask finite(QuadF v)
{
    return ((QuadFMask)v & 0x7fffffff) < 0x7f800000;
}

// +0 to the bit: -0 is not.
inline bool isPositiveZero(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == 0;
}

// Equal to the bit: a signed zero is not its opposite.
inline bool sameBits(float a, float b)
{
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

} // namespace velmora::lanes

#pragma GCC diagnostic pop
