// The exact kernels built for processors with fused multiply-add and AVX2, matching the library
// build that such processors get. Only called after a run-time check of both features.
#include "MathKernels.hpp"
#include "MathKernelsExact.hpp"

namespace velmora
{

MathKernels exactFusedKernels()
{
    MathKernels k;
    k.powTen = powTenBatch<true>;
    k.tanh = tanhBatch<true>;
    k.log10 = log10Batch<true>;
    k.powTenName = k.tanhName = k.log10Name = "exact-fma";
    return k;
}

} // namespace velmora
