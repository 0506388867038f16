#pragma once

// The vector instructions the scanners use, and the one place that picks between the AVX2
// routine and the SSE2 or plain one at run time.

#if defined(__x86_64__)
#include <immintrin.h>
// Compiles a function for AVX2 whatever the build's target; call it only where has_avx2() holds.
#define TALLYFERN_AVX2 __attribute__((target("avx2")))
// The AVX2 routine's name where it is built, null elsewhere.
#define TALLYFERN_AVX2_ROUTINE(fn) (fn)
#else
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#define TALLYFERN_AVX2_ROUTINE(fn) nullptr
#endif

namespace tallyfern::usage::cpu {

// Whether this processor runs AVX2 code; asked once.
inline bool has_avx2() {
#if defined(__x86_64__)
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
#else
    return false;
#endif
}

// `avx2` where it is built and the processor has it, `fallback` elsewhere.
template <class Fn>
Fn pick(Fn avx2, Fn fallback) {
    return avx2 != nullptr && has_avx2() ? avx2 : fallback;
}

}  // namespace tallyfern::usage::cpu
