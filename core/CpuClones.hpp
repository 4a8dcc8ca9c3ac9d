// Functions that gain from the AVX2 instruction encoding are compiled twice, for AVX2 and for the
// baseline, and the processor picks one when the library loads. Both run the same IEEE-754
// operations in the same order: the clone targets AVX2 alone (fused multiply-add is another
// extension, and the build keeps contraction off), and loops only widen where each element is
// computed on its own. So they give the same bits; what changes is the three-operand encoding,
// which spares the register copies of the two-operand one, and the width of those loops.
//
// Needs the loader's indirect functions (ELF); elsewhere, and in a build without the maths' AVX2
// batches, the baseline alone is compiled. So it is under the sanitizers: the loader runs the
// choosing function before their runtime is ready, and the instrumented function crashes.
#pragma once

#if defined(VELMORA_AVX2_CLONES) && defined(__ELF__) && defined(__x86_64__) &&                    \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VELMORA_WITH_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define VELMORA_WITH_AVX2_CLONE
#endif
