// Vector kernels: one convention for the whole library.
//
// A kernel `name` is written in one file as side-by-side forms:
//   name_scalar      the reference, plain C++, for every input the kernel takes;
//   name_sse2        the same result bit for bit with SSE2 (the x86-64
//                    baseline), compiled only where TEZ_HAVE_SSE2 is 1;
//   name_avx512vbmi  a wider form (TEZ_TARGET_AVX512VBMI) that runs only after
//                    tez_cpu_has_avx512vbmi(), chosen once when its owner is made;
//   name             the dispatch that the library calls: TEZ_KERNEL(name)
//                    names the widest form compiled in.
// Every form takes the scalar form's arguments and computes the whole result:
// a vector form finishes its own tail, as a rule by passing it to
// name_scalar. A test holds each vector form equal to name_scalar over sizes,
// tails and edge values. A loop over a whole image takes its row kernel as an
// argument (the dispatch by default), so that tests and benchmarks can run the
// same loop with the scalar form.
#ifndef TEZ_FOUNDATION_TEZ_SIMD_H
#define TEZ_FOUNDATION_TEZ_SIMD_H

#if defined(__SSE2__)
#include <emmintrin.h>
#define TEZ_HAVE_SSE2 1
#define TEZ_KERNEL(name) name##_sse2
#else
#define TEZ_HAVE_SSE2 0
#define TEZ_KERNEL(name) name##_scalar
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define TEZ_HAVE_AVX512VBMI 1
#define TEZ_TARGET_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
inline bool tez_cpu_has_avx512vbmi()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}
#else
#define TEZ_HAVE_AVX512VBMI 0
inline bool tez_cpu_has_avx512vbmi() { return false; }
#endif

#endif
