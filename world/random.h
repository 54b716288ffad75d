#pragma once
// The world generator: xoshiro256++ and the two draws built on it. Population, and later the
// simulation tick, take every random value through these so that a run is reproducible. The
// draws take any generator with a `uint64_t next()` member.
#include <bit>
#include <cstdint>

namespace rng {

struct Xoshiro256 {
    uint64_t s[4];

    uint64_t next() {
        const uint64_t out = std::rotl(s[0] + s[3], 23) + s[0];
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = std::rotl(s[3], 45);
        return out;
    }
};

// The fixed start state of world population: the same files give the same world every run.
inline constexpr Xoshiro256 kWorldSeed{
    {0xBDD732262FEB6E95ull, 0x28EFE333B266F103ull, 0x47526757130F9F52ull, 0x581CE1FF0E4AE394ull}};

// f32 in [0, 1): the exponent follows the leading zeros of the output (drawing more outputs in
// the rare case of 41 or more), the mantissa is the first output's low 23 bits.
template <class G>
float randomFloat(G& g) {
    const uint64_t x = g.next();
    uint32_t n = static_cast<uint32_t>(std::countl_zero(x));
    if (n >= 41) {
        const uint64_t y = g.next();
        n = 41 + static_cast<uint32_t>(std::countl_zero(y));
        if (y == 0) {
            const uint32_t z = static_cast<uint32_t>(g.next()) | 0x7FFu;
            n = 105 + static_cast<uint32_t>(std::countl_zero(z));
        }
    }
    const uint32_t bits = ((126u - n) << 23) | static_cast<uint32_t>(x & 0x7FFFFFu);
    return std::bit_cast<float>(bits);
}

// Uniform integer in [0, n), n > 0, by multiply-and-reject from the low 8 bits of each output.
template <class G>
uint8_t randomBelow8(G& g, uint8_t n) {
    uint32_t m = static_cast<uint32_t>(g.next() & 0xFFu) * n;
    uint32_t l = m & 0xFFu;
    if (l < n) {
        const uint32_t t = (256u - n) % n;
        while (l < t) {
            m = static_cast<uint32_t>(g.next() & 0xFFu) * n;
            l = m & 0xFFu;
        }
    }
    return static_cast<uint8_t>(m >> 8);
}

// Uniform integer in [0, n), n > 0, by multiply-and-reject over whole 64-bit outputs.
template <class G>
uint64_t randomBelow64(G& g, uint64_t n) {
    unsigned __int128 m = static_cast<unsigned __int128>(g.next()) * n;
    uint64_t l = static_cast<uint64_t>(m);
    if (l < n) {
        const uint64_t t = (0 - n) % n;
        while (l < t) {
            m = static_cast<unsigned __int128>(g.next()) * n;
            l = static_cast<uint64_t>(m);
        }
    }
    return static_cast<uint64_t>(m >> 64);
}

}  // namespace rng
