#pragma once
// Vectors of N floats or ints (GCC vector extensions) and the few helpers the lane paths share.
// They are always inlined into one function per width, which carries that width's target, so a
// path built from them compiles to SSE2 or AVX2 there and no vector crosses a call (hence the
// calling-convention warning does not apply).
// The helpers below call the compiler's builtins, not the intrinsics: an intrinsic carries its own
// target and could not be inlined into a helper without one. <immintrin.h> declares the builtins.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "game/math.h"
#include "render/context.h"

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

template <int N>
struct Vec3Lanes {
    typename Vec<N>::F x, y, z;
};

template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F dotLanes(Vec3 a, const Vec3Lanes<N>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// pixelCoord before its integer conversion: the rounded value, and whether it is a pixel.
template <int N>
struct PixelLanes {
    typename Vec<N>::F rounded;
    typename Vec<N>::I ok;
};

template <int N>
[[gnu::always_inline]] inline PixelLanes<N> pixelLanes(const typename Vec<N>::F& v) {
    constexpr float big = 8388608.0f;
    return {v < big ? (v + big) - big : v, (v >= -0.25f) & (v < 1.0e9f)};
}

// quantizeChannel per lane.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::I quantizeLanes(const typename Vec<N>::F& c) {
    using I = typename Vec<N>::I;
    const I positive = c > 0.0f, below_one = c < 1.0f;
    const I q = truncWhere<N>(positive & below_one, 31.0f * c);
    return positive ? (below_one ? q : I{} + 31) : I{};
}

// The texel index of shade.cpp's clampIndex: NaN and non-positive give 0, hi and above give hi.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::I clampIndex(const typename Vec<N>::F& v, int32_t hi) {
    using I = typename Vec<N>::I;
    const float hi_f = static_cast<float>(hi);
    const I positive = v > 0.0f, below = v < hi_f;
    const I t = truncWhere<N>(positive & below, v);
    return positive ? (below ? t : I{} + hi) : I{};
}

// |v| per lane: the sign bit cleared, as std::fabs does.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F absLanes(const typename Vec<N>::F& v) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    return reinterpret_cast<F>(reinterpret_cast<I>(v) & 0x7FFFFFFF);
}

// The correctly rounded square root, as std::sqrt gives it.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F sqrtLanes(const typename Vec<N>::F& v) {
#if defined(__clang__)
    // clang checks a builtin's target where the helper is instantiated, not where it is inlined.
    return __builtin_elementwise_sqrt(v);
#else
    if constexpr (N == 4)
        return __builtin_ia32_sqrtps(v);
    else
        return __builtin_ia32_sqrtps256(v);
#endif
}

// Bit l set where lane l of the mask is set.
template <int N>
[[gnu::always_inline]] inline uint32_t maskBits(const typename Vec<N>::I& mask) {
#if defined(__clang__)
    uint32_t bits = 0;
    for (int l = 0; l < N; ++l) bits |= static_cast<uint32_t>(mask[l] < 0) << l;
    return bits;
#else
    using F = typename Vec<N>::F;
    if constexpr (N == 4)
        return static_cast<uint32_t>(__builtin_ia32_movmskps(reinterpret_cast<F>(mask)));
    else
        return static_cast<uint32_t>(__builtin_ia32_movmskps256(reinterpret_cast<F>(mask)));
#endif
}

// projectOffset and pixelCoord of each lane's offset d from the camera at view depth t.
template <int N>
struct ScreenLanes {
    PixelLanes<N> x, y;
};

template <int N>
[[gnu::always_inline]] inline ScreenLanes<N> screenLanes(const RenderContext& ctx, const Vec3Lanes<N>& d,
                                                         const typename Vec<N>::F& t) {
    return {pixelLanes<N>(ctx.center_x + ctx.focal_x * dotLanes<N>(ctx.right, d) / t),
            pixelLanes<N>(ctx.center_y - ctx.focal_y * dotLanes<N>(ctx.up, d) / t)};
}

}  // namespace lanes
