// The lighting model: sun with shadow heights, sky and ground, point lights, grass tint,
// ambient occlusion and fog, in the four render modes.
#include <cmath>
#include <cstdint>

#include "game/kinds.h"
#include "render/pixels.h"
#include "render/render.h"

namespace {
// A texel index from a non-negative float, in signed arithmetic: NaN and negatives give 0.
int32_t clampIndex(float v, int32_t hi) {
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int32_t>(v);
}
}  // namespace

float sunVisibility(const map::Map& m, float x, float z, float height) {
    if (!(x >= 0.0f && x < map::kWorldSize) || !(z >= 0.0f && z < map::kWorldSize)) return 0.0f;
    uint32_t col = static_cast<uint32_t>(roundHalfEven(x)) / 2;
    uint32_t row = static_cast<uint32_t>(roundHalfEven(z)) / 2;
    if (col > map::kSide - 1) col = map::kSide - 1;
    if (row > map::kSide - 1) row = map::kSide - 1;
    const float d = m.shadow.data[row * map::kSide + col] - height;
    if (d > 3.5f) return 0.0f;
    if (d > 1.2f) return 1.0f - (d - 1.2f) * 0.43478262f;
    return 1.0f;
}

float sampleFbm(const map::Map& m, float x, float z) {
    const float u = x * 0.0078125f, v = z * 0.0078125f;
    const int32_t i = clampIndex(u, 63), j = clampIndex(v, 63);
    const float fu = u - static_cast<float>(i), fv = v - static_cast<float>(j);
    const int32_t i1 = (i < 62 ? i : 62) + 1, j1 = (j < 62 ? j : 62) + 1;
    const float t00 = m.fbm.data[j * 64 + i], t01 = m.fbm.data[j * 64 + i1];
    const float t10 = m.fbm.data[j1 * 64 + i], t11 = m.fbm.data[j1 * 64 + i1];
    const float a = t00 + fu * (t01 - t00);
    const float b = t10 + fu * (t11 - t10);
    return a + fv * (b - a);
}

Rgb hsvToRgb(Rgb hsv) {
    const float h = hsv.r, s = hsv.g, v = hsv.b;
    const float fl = std::floor(6.0f * h);
    const float f = 6.0f * h - fl;
    const uint32_t k = (fl >= 0.0f && fl <= 6.0f) ? static_cast<uint32_t>(fl) : 5;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    switch (k) {
        case 0:
            return {v, t, p};
        case 1:
            return {q, v, p};
        case 2:
            return {p, v, t};
        case 3:
            return {p, q, v};
        case 4:
            return {t, p, v};
        default:
            return {v, p, q};
    }
}

LightRecord lightRecord(const State& s, uint32_t slot) {
    if (slot >= kActorCapacity) return LightRecord{};
    const KindInfo* row = &kindInfo(s.meta[slot].kind());
    if (!row->emits_light) row = &kindInfo(Torch);
    float r = row->light_radius;
    if (row->id == Explosion) r = r * s.res[slot].timer;
    return {s.pos[slot], r, row->light_color, 1};
}

namespace {
Rgb addRecordLight(const LightRecord& light_source, Vec3 p, Rgb light) {
    if (light_source.listed == 0) return light;
    const float r = light_source.radius;
    const Vec3 off = light_source.pos - p;
    const float d2 = dot(off, off);
    // Clearly beyond its radius a light has gain 0: r / d rounds to at most 1.
    if (d2 > r * r * 1.001f) return light;
    const float d = std::sqrt(d2);
    float g = r / d - 1.0f;
    g = g > 0.0f ? g : 0.0f;
    g = g < 2.0f ? g : 2.0f;
    return {light.r + g * light_source.color.x, light.g + g * light_source.color.y,
            light.b + g * light_source.color.z};
}

uint32_t cellListEnd(uint32_t word) {
    const uint32_t end = lightCellStart(word) + lightCellCount(word);
    return end < kLightListCapacity ? end : kLightListCapacity;
}

// The lights listed in one cell word, added to `light` in list order; the records come from the
// summary when there is one, else from the actors.
Rgb addCellLights(const RenderContext& ctx, uint32_t word, Vec3 p, Rgb light) {
    const uint32_t end = cellListEnd(word);
    if (const LightSummary* summary = ctx.light_summary) {
        for (uint32_t e = lightCellStart(word); e < end; ++e)
            light = addRecordLight(summary->records[e], p, light);
        return light;
    }
    for (uint32_t e = lightCellStart(word); e < end; ++e)
        light = addRecordLight(lightRecord(*ctx.state, ctx.lights->lights[e]), p, light);
    return light;
}
}  // namespace

namespace {
// Whether the summary shows a source in any cell of columns col0 .. col1 (at most three) of
// rows row0 .. row1: one or two words of bits a row, so that a point far from every light costs
// no walk over its cells. A point beyond the grid's border can leave no column (col0 > col1).
bool blockListsLights(const LightSummary& summary, int32_t col0, int32_t col1, int32_t row0, int32_t row1) {
    if (col0 > col1) return false;
    const auto n = static_cast<uint32_t>(col1 - col0 + 1);
    uint64_t seen = 0;
    for (int32_t row = row0; row <= row1; ++row) {
        const auto first = static_cast<uint32_t>(row * kLightGridSide + col0);
        const uint32_t shift = first & 63;
        uint64_t bits = summary.occupied[first >> 6] >> shift;
        if (shift + n > 64) bits |= summary.occupied[(first >> 6) + 1] << (64 - shift);
        seen |= bits;
    }
    return (seen & ((uint64_t{1} << n) - 1)) != 0;
}
}  // namespace

// The 3 x 3 cells around p in the order column offset -1, 0, 1 (outer) and row offset -1, 0, 1
// (inner); cells beyond the grid's border are skipped, and so are cells the summary shows empty.
Rgb addPointLights(const RenderContext& ctx, Vec3 p, Rgb light) {
    const LightGrid* grid = ctx.lights;
    if (grid == nullptr) return light;
    if (!(std::fabs(p.x) < 1.0e8f) || !(std::fabs(p.z) < 1.0e8f)) return light;
    const int32_t cx = static_cast<int32_t>(std::trunc(p.x)) >> 4;
    const int32_t cz = static_cast<int32_t>(std::trunc(p.z)) >> 4;
    constexpr int32_t kLast = kLightGridSide - 1;
    const int32_t col0 = cx > 0 ? cx - 1 : 0, col1 = cx < kLast ? cx + 1 : kLast;
    const int32_t row0 = cz > 0 ? cz - 1 : 0, row1 = cz < kLast ? cz + 1 : kLast;
    const LightSummary* summary = ctx.light_summary;
    if (summary != nullptr && !blockListsLights(*summary, col0, col1, row0, row1)) return light;
    for (int32_t col = col0; col <= col1; ++col)
        for (int32_t row = row0; row <= row1; ++row) {
            const auto cell = static_cast<uint32_t>(row * kLightGridSide + col);
            if (summary != nullptr && !summary->cellListsLights(cell)) continue;
            const uint32_t word = grid->cells[cell];
            if (lightCellCount(word) != 0) light = addCellLights(ctx, word, p, light);
        }
    return light;
}

namespace {
Rgb shadeGrey(const RenderContext& ctx, Vec3 n, float fog_t) {
    const float nl = dot(n, kSunTravel);
    const float sun = -nl > 0.0f ? -nl : 0.0f;
    const float g = 0.5f * (0.5f * sun + 0.5f);
    const float f2 = fog_t * 0.00025f;
    return {g + f2 * (ctx.sky.x - g), g + f2 * (ctx.sky.y - g), g + f2 * (ctx.sky.z - g)};
}

// Sky and ground by the normal's height, the sun by its visibility, then the point lights.
Rgb lightAt(const RenderContext& ctx, Vec3 p, Vec3 n) {
    const float nl = dot(n, kSunTravel);
    const float sun = -nl > 0.0f ? -nl : 0.0f;
    const float vis = ctx.gbuffer != nullptr ? 1.0f : sunVisibility(ctx.state->map, p.x, p.z, p.y);
    const float h = 0.5f + 0.5f * n.y;
    const float vs = vis * sun;
    const Rgb light{ctx.ground.x + h * (ctx.sky.x - ctx.ground.x) + vs * ctx.sun.x,
                    ctx.ground.y + h * (ctx.sky.y - ctx.ground.y) + vs * ctx.sun.y,
                    ctx.ground.z + h * (ctx.sky.z - ctx.ground.z) + vs * ctx.sun.z};
    return addPointLights(ctx, p, light);
}

Rgb shadeLit(const RenderContext& ctx, Vec3 p, Vec3 n, Rgb albedo, float fog_t, float fog_dy, float fog_t0) {
    const map::Map& m = ctx.state->map;
    const float fd = fog_t * 0.00025f;
    const float f = fd * fd;
    if (albedo.g > albedo.r && albedo.g > albedo.b) {
        const float w = sampleFbm(m, p.x, p.z);
        albedo = hsvToRgb({0.2916f * w + 0.055f, 0.5f, 0.5f});
    }
    const Rgb light = lightAt(ctx, p, n);
    const int32_t ac = clampIndex(p.x * 0.0625f, 511), ar = clampIndex(p.z * 0.0625f, 511);
    const float ao = m.ao.data[ar * 512 + ac];
    const Rgb lit{ao * albedo.r * light.r, ao * albedo.g * light.g, ao * albedo.b * light.b};
    const float b = 0.5f + 0.5f * fog_dy / fog_t0;
    const Rgb fog{ctx.ground.x + b * (ctx.sky.x - ctx.ground.x), ctx.ground.y + b * (ctx.sky.y - ctx.ground.y),
                  ctx.ground.z + b * (ctx.sky.z - ctx.ground.z)};
    return {lit.r + f * (fog.r - lit.r), lit.g + f * (fog.g - lit.g), lit.b + f * (fog.b - lit.b)};
}
}  // namespace

Rgb shadeWithFog(const RenderContext& ctx, Vec3 p, Vec3 n, Rgb albedo, float fog_t, float fog_dy, float fog_t0) {
    switch (ctx.mode & 3) {
        case 1:
            return albedo;
        case 2:
            return shadeGrey(ctx, n, fog_t);
        case 3:
            return {0.5f + 0.5f * n.x, 0.5f + 0.5f * n.y, 0.5f + 0.5f * n.z};
        default:
            return shadeLit(ctx, p, n, albedo, fog_t, fog_dy, fog_t0);
    }
}

Rgb shadeVertex(const RenderContext& ctx, Vec3 p, Vec3 n, float t, Rgb albedo) {
    return shadeWithFog(ctx, p, n, albedo, t, p.y - ctx.camera.y, t);
}
