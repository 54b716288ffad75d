// The 5:5:5 colour coding: channel levels and the coverage blend.
#include "render/render.h"

namespace {

constexpr auto makeChannelLevels() {
    struct Table {
        float v[32];
    } table{};
    for (int i = 0; i < 32; ++i) table.v[i] = static_cast<float>(i) / 31.0f;
    return table;
}
constexpr auto channel_table = makeChannelLevels();

}  // namespace

const float channel_levels[32] = {
    channel_table.v[0],  channel_table.v[1],  channel_table.v[2],  channel_table.v[3],
    channel_table.v[4],  channel_table.v[5],  channel_table.v[6],  channel_table.v[7],
    channel_table.v[8],  channel_table.v[9],  channel_table.v[10], channel_table.v[11],
    channel_table.v[12], channel_table.v[13], channel_table.v[14], channel_table.v[15],
    channel_table.v[16], channel_table.v[17], channel_table.v[18], channel_table.v[19],
    channel_table.v[20], channel_table.v[21], channel_table.v[22], channel_table.v[23],
    channel_table.v[24], channel_table.v[25], channel_table.v[26], channel_table.v[27],
    channel_table.v[28], channel_table.v[29], channel_table.v[30], channel_table.v[31],
};

uint16_t blendColor555(uint16_t a, uint16_t b, float t) {
    auto channel = [t](uint32_t ac, uint32_t bc) -> uint32_t {
        float v = (t * channel_levels[ac] + (1.0f - t) * channel_levels[bc]) * 31.0f;
        if (!(v > 0.0f)) return 0;
        if (v >= 31.0f) return 31;
        return static_cast<uint32_t>(v);
    };
    uint32_t r = channel(a & 31, b & 31);
    uint32_t g = channel((a >> 5) & 31, (b >> 5) & 31);
    uint32_t bl = channel((a >> 10) & 31, (b >> 10) & 31);
    return static_cast<uint16_t>(r + 32 * g + 1024 * bl);
}

