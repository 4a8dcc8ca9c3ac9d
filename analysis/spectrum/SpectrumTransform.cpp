#include "SpectrumTransform.hpp"

#include "CpuClones.hpp"
#include "Lanes.hpp"
#include "Maths.hpp"

namespace velmora
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kSpectrumBits = 11;
static_assert((1u << kSpectrumBits) == kSpectrumSize, "the transform is radix 2");

uint16_t reverseBits(uint32_t value)
{
    uint32_t reversed = 0;
    for (uint32_t bit = 0; bit < kSpectrumBits; ++bit)
        reversed |= ((value >> bit) & 1u) << (kSpectrumBits - 1 - bit);
    return static_cast<uint16_t>(reversed);
}

// The butterflies of a stage, written once over a lane type: `double` runs them one at a time,
// as the transform is defined; `Quad` four at a time. Each lane gets exactly the operations of
// one butterfly, so both give the same bits. Where the processor has no four-wide registers the
// compiler splits each Quad operation in two; either way the butterflies of a stage overlap
// instead of waiting for one another.
using lanes::Quad;

// Quads pass by value only between functions of this file, all inlined, so the warning that a
// four-wide vector's calling convention depends on the instruction set does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// One radix-2 stage of the transform: butterflies `half` apart, twiddles w[j] = e^(-i pi j / half).
template <class V, uint32_t half>
inline __attribute__((always_inline)) void oneStage(double* re, double* im, const double* wr,
                                                    const double* wi)
{
    constexpr uint32_t lanes = sizeof(V) / sizeof(double);
    static_assert(half % lanes == 0, "whole vectors of butterflies");
    for (uint32_t start = 0; start < kSpectrumSize; start += 2 * half)
    {
        double* ar = re + start;
        double* ai = im + start;
        double* br = ar + half;
        double* bi = ai + half;
        for (uint32_t j = 0; j < half; j += lanes)
        {
            const V bR = lanes::load<V>(br + j), bI = lanes::load<V>(bi + j);
            const V aR = lanes::load<V>(ar + j), aI = lanes::load<V>(ai + j);
            const V wR = lanes::load<V>(wr + j), wI = lanes::load<V>(wi + j);
            const V tr = bR * wR - bI * wI;
            const V ti = bR * wI + bI * wR;
            lanes::store(br + j, aR - tr);
            lanes::store(bi + j, aI - ti);
            lanes::store(ar + j, aR + tr);
            lanes::store(ai + j, aI + ti);
        }
    }
}

// The stages of half-sizes `half` and 2 `half` in one pass. The second stage's twiddle for the
// upper pair is e^(-i pi (j + half) / (2 half)) = -i w2[j].
template <class V, uint32_t half>
inline __attribute__((always_inline)) void twoStages(double* re, double* im, const double* w1r,
                                                     const double* w1i, const double* w2r,
                                                     const double* w2i)
{
    constexpr uint32_t lanes = sizeof(V) / sizeof(double);
    static_assert(half % lanes == 0, "whole vectors of butterflies");
    for (uint32_t start = 0; start < kSpectrumSize; start += 4 * half)
    {
        double* ar = re + start;
        double* ai = im + start;
        double* br = ar + half;
        double* bi = ai + half;
        double* cr = br + half;
        double* ci = bi + half;
        double* dr = cr + half;
        double* di = ci + half;
        for (uint32_t j = 0; j < half; j += lanes)
        {
            const V aR = lanes::load<V>(ar + j), aI = lanes::load<V>(ai + j);
            const V bR = lanes::load<V>(br + j), bI = lanes::load<V>(bi + j);
            const V cR = lanes::load<V>(cr + j), cI = lanes::load<V>(ci + j);
            const V dR = lanes::load<V>(dr + j), dI = lanes::load<V>(di + j);
            const V v1r = lanes::load<V>(w1r + j), v1i = lanes::load<V>(w1i + j);
            const V v2r = lanes::load<V>(w2r + j), v2i = lanes::load<V>(w2i + j);
            // First stage: (a, b) and (c, d) with w1.
            const V tbr = bR * v1r - bI * v1i;
            const V tbi = bR * v1i + bI * v1r;
            const V tdr = dR * v1r - dI * v1i;
            const V tdi = dR * v1i + dI * v1r;
            const V a1r = aR + tbr, a1i = aI + tbi;
            const V b1r = aR - tbr, b1i = aI - tbi;
            const V c1r = cR + tdr, c1i = cI + tdi;
            const V d1r = cR - tdr, d1i = cI - tdi;
            // Second stage: (a, c) with w2, (b, d) with -i w2.
            const V tcr = c1r * v2r - c1i * v2i;
            const V tci = c1r * v2i + c1i * v2r;
            const V wdr = v2i, wdi = -v2r;
            const V ter = d1r * wdr - d1i * wdi;
            const V tei = d1r * wdi + d1i * wdr;
            lanes::store(ar + j, a1r + tcr);
            lanes::store(ai + j, a1i + tci);
            lanes::store(cr + j, a1r - tcr);
            lanes::store(ci + j, a1i - tci);
            lanes::store(br + j, b1r + ter);
            lanes::store(bi + j, b1i + tei);
            lanes::store(dr + j, b1r - ter);
            lanes::store(di + j, b1i - tei);
        }
    }
}

template <class V>
inline __attribute__((always_inline)) void transformWith(SpectrumTransform& transform)
{
    double* re = transform.re.data();
    double* im = transform.im.data();

    // The first two stages need no multiplications (twiddles 1 and -i).
    static_assert(kSpectrumSize % 4 == 0, "whole groups of four values");
    for (uint32_t i = 0; i < kSpectrumSize; i += 4)
    {
        const double r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
        const double r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
        const double r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
        const double r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
        re[i] = r0 + r2;
        im[i] = i0 + i2;
        re[i + 2] = r0 - r2;
        im[i + 2] = i0 - i2;
        // (r3 + i i3) times -i is i3 - i r3.
        re[i + 1] = r1 + i3;
        im[i + 1] = i1 - r3;
        re[i + 3] = r1 - i3;
        im[i + 3] = i1 + r3;
    }

    // The remaining stages two at a time: the same butterflies and twiddles as one stage after
    // the other, with half the passes over the buffer.
    const double* twRe = transform.twiddleRe.data();
    const double* twIm = transform.twiddleIm.data();
    twoStages<V, 4>(re, im, twRe + 3, twIm + 3, twRe + 7, twIm + 7);
    twoStages<V, 16>(re, im, twRe + 15, twIm + 15, twRe + 31, twIm + 31);
    twoStages<V, 64>(re, im, twRe + 63, twIm + 63, twRe + 127, twIm + 127);
    twoStages<V, 256>(re, im, twRe + 255, twIm + 255, twRe + 511, twIm + 511);
    oneStage<V, 1024>(re, im, twRe + 1023, twIm + 1023);
}

#pragma GCC diagnostic pop

} // namespace

SpectrumTransform::SpectrumTransform()
{
    for (uint32_t n = 0; n < kSpectrumSize; ++n)
        bitReversed[n] = reverseBits(n);
    for (uint32_t half = 1; half < kSpectrumSize; half <<= 1)
        for (uint32_t j = 0; j < half; ++j)
        {
            const double angle = -kPi * j / double(half);
            twiddleRe[half - 1 + j] = maths::cos(angle);
            twiddleIm[half - 1 + j] = maths::sin(angle);
        }
}

VELMORA_WITH_AVX2_CLONE void transformInPlace(SpectrumTransform& transform)
{
    transformWith<Quad>(transform);
}

void transformOneByOne(SpectrumTransform& transform)
{
    transformWith<double>(transform);
}

} // namespace velmora
