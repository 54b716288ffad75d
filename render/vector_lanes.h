#pragma once
// Vectors of N floats or ints (GCC vector extensions) and the few helpers the lane paths share.
// They are always inlined into one function per width, which carries that width's target, so a
// path built from them compiles to SSE2 or AVX2 there and no vector crosses a call (hence the
// calling-convention warning does not apply).
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanes {

template <int N>
struct Vec {
    typedef float F __attribute__((vector_size(4 * N)));
    typedef int32_t I __attribute__((vector_size(4 * N)));
};

template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F broadcast(float v) {
    typename Vec<N>::F r;
    for (int l = 0; l < N; ++l) r[l] = v;
    return r;
}

template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F loadLanes(const float* src) {
    typename Vec<N>::F r;
    std::memcpy(&r, src, sizeof r);
    return r;
}

template <int N, class T>
[[gnu::always_inline]] inline typename Vec<N>::F gather(const T* table, const typename Vec<N>::I& index) {
    typename Vec<N>::F r;
    for (int l = 0; l < N; ++l) r[l] = table[index[l]];
    return r;
}

// static_cast<int32_t> of the lanes where `ok` holds (their values are in range), else 0.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::I truncWhere(const typename Vec<N>::I& ok,
                                                            const typename Vec<N>::F& v) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const F safe = ok ? v : F{};
    return __builtin_convertvector(safe, I);
}

}  // namespace lanes
