// The 5:5:5 colour coding: channel levels and the coverage blend.
#include "render/render.h"

namespace {

// Level i of a five-bit channel as a fraction of full: 0 gives 0, 31 gives 1 and 15 gives about
// 0.48. The table is built at compile time.
constexpr auto makeChannelLevels() {
    struct Table {
        float v[32];
    } table{};
    for (int i = 0; i < 32; ++i) table.v[i] = static_cast<float>(i) / 31.0f;
    return table;
}
constexpr auto kChannelTable = makeChannelLevels();

}  // namespace

// The same 32 levels as a plain array, for blendColor555's lookups.
const float channel_levels[32] = {
    kChannelTable.v[0],  kChannelTable.v[1],  kChannelTable.v[2],  kChannelTable.v[3],  kChannelTable.v[4],
    kChannelTable.v[5],  kChannelTable.v[6],  kChannelTable.v[7],  kChannelTable.v[8],  kChannelTable.v[9],
    kChannelTable.v[10], kChannelTable.v[11], kChannelTable.v[12], kChannelTable.v[13], kChannelTable.v[14],
    kChannelTable.v[15], kChannelTable.v[16], kChannelTable.v[17], kChannelTable.v[18], kChannelTable.v[19],
    kChannelTable.v[20], kChannelTable.v[21], kChannelTable.v[22], kChannelTable.v[23], kChannelTable.v[24],
    kChannelTable.v[25], kChannelTable.v[26], kChannelTable.v[27], kChannelTable.v[28], kChannelTable.v[29],
    kChannelTable.v[30], kChannelTable.v[31],
};

// Mixes two 5:5:5 colours channel by channel, with t weighting a and 1 - t weighting b; each
// result is truncated, so levels 31 and 0 at t = 0.5 give 15.5 and then 15.
uint16_t blendColor555(uint16_t a, uint16_t b, float t) {
    auto channel = [t](uint32_t ac, uint32_t bc) -> uint32_t {
        float v = (t * channel_levels[ac] + (1.0f - t) * channel_levels[bc]) * 31.0f;
        // NaN or negative sums give 0 and anything from 31 up gives 31, so each channel stays
        // within five bits.
        if (!(v > 0.0f)) return 0;
        if (v >= 31.0f) return 31;
        return static_cast<uint32_t>(v);
    };
    uint32_t r = channel(a & 31, b & 31);
    uint32_t g = channel((a >> 5) & 31, (b >> 5) & 31);
    uint32_t bl = channel((a >> 10) & 31, (b >> 10) & 31);
    return static_cast<uint16_t>(r + 32 * g + 1024 * bl);
}
