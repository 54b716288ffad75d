#pragma once
// Shading several points at once: each lane runs the same float operations as shadeWithFog, so
// every lane's colour equals the one-point path bit for bit, at every vector width.
#include <cstdint>

#include "render/render.h"

// The vector widths the shading may use; the machine's best is taken at run time.
enum class SimdLevel : uint8_t { scalar, sse2, avx2 };
inline constexpr uint32_t kSimdLevelCount = 3;
const char* simdLevelName(SimdLevel level);
bool simdLevelSupported(SimdLevel level);
SimdLevel simdLevel();
// For tests and benchmarks: shade at `level` (one the machine supports) from now on.
void forceSimdLevel(SimdLevel level);

// The inputs of up to `capacity` shadeWithFog calls, one lane each; lanes past `count` are
// ignored.
struct ShadeLanes {
    static constexpr uint32_t kCapacity = 16;
    float px[kCapacity], py[kCapacity], pz[kCapacity];
    float nx[kCapacity], ny[kCapacity], nz[kCapacity];
    float fog_t[kCapacity], fog_dy[kCapacity], fog_t0[kCapacity];
    uint16_t albedo[kCapacity];
    uint32_t count;

    void add(Vec3 p, Vec3 n, uint16_t albedo_555, float fog_t_, float fog_dy_, float fog_t0_) {
        const uint32_t l = count++;
        px[l] = p.x, py[l] = p.y, pz[l] = p.z;
        nx[l] = n.x, ny[l] = n.y, nz[l] = n.z;
        albedo[l] = albedo_555;
        fog_t[l] = fog_t_, fog_dy[l] = fog_dy_, fog_t0[l] = fog_t0_;
    }
};

// out[l] = encode555(shadeWithFog(ctx, p, n, decode555(albedo), fog_t, fog_dy, fog_t0)) of
// lane l, at the current level or the given one.
void shadeLanes(const RenderContext& ctx, const ShadeLanes& in, uint16_t* out);
void shadeLanesAt(SimdLevel level, const RenderContext& ctx, const ShadeLanes& in, uint16_t* out);
// The same before quantizing: shadeWithFog's colour of each lane.
void shadeLanesAt(SimdLevel level, const RenderContext& ctx, const ShadeLanes& in, Rgb* out);

// Asks for the texels that the lit shading of a point at (x, z) reads from the large textures
// (shadow height, occlusion, the light grid's cell rows), so that a queue shaded later finds them
// in cache. Only a hint: it changes no value, and points off the map ask for nothing.
inline void prefetchShadeTexels(const RenderContext& ctx, float x, float z) {
    if (!(x >= 0.0f && x < map::kWorldSize && z >= 0.0f && z < map::kWorldSize)) return;
    const map::Map& m = ctx.state->map;
    const auto ix = static_cast<uint32_t>(x), iz = static_cast<uint32_t>(z);
    __builtin_prefetch(&m.shadow.data[(iz >> 1) * map::kSide + (ix >> 1)]);
    __builtin_prefetch(&m.ao.data[(iz >> 4) * 512 + (ix >> 4)]);
    if (ctx.lights == nullptr) return;
    const uint32_t cell = (iz >> 4) * kLightGridSide + (ix >> 4);
    __builtin_prefetch(&ctx.lights->cells[cell]);
    if (cell >= kLightGridSide) __builtin_prefetch(&ctx.lights->cells[cell - kLightGridSide]);
    if (cell + kLightGridSide < kLightGridCells) __builtin_prefetch(&ctx.lights->cells[cell + kLightGridSide]);
}

// An object's splats with their shading inputs: a splat is queued when some pixel of its square
// may take it, the queue's colours are shaded together, and the splats are filled in the order
// queued. Depths only fall while jobs run, so a splat not queued could not have taken a pixel
// later either, and the fills write what drawShadedSplat writes splat by splat.
struct ShadedSplats {
    struct Queued {
        SplatSquare square;
        uint64_t side;
        float t, w;
    };
    const SplatTarget& target;
    ShadeLanes lanes{};
    Queued queued[ShadeLanes::kCapacity];

    // At the scalar level each splat is shaded alone, just before its fill, as drawShadedSplat
    // does: the plain path that the vector levels are checked against.
    const bool queues;

    explicit ShadedSplats(const SplatTarget& splat_target)
        : target(splat_target), queues(simdLevel() != SimdLevel::scalar) {}

    // addInputs(lanes) adds the splat's shading inputs; it runs only when the splat may show.
    template <class AddInputs>
    void draw(int64_t px, int64_t py, float t, uint64_t side, float w, RenderCounters& counters,
              AddInputs&& addInputs) {
        SplatSquare sq;
        if (!splatMayShow(target, px, py, t, side, counters, sq)) return;
        if (!queues) {
            lanes.count = 0;
            addInputs(lanes);
            uint16_t color;
            shadeLanesAt(SimdLevel::scalar, target.ctx, lanes, &color);
            lanes.count = 0;
            fillSplat(target.ctx, sq, side, t, color, w);
            return;
        }
        queued[lanes.count] = {sq, side, t, w};
        addInputs(lanes);
        prefetchShadeTexels(target.ctx, lanes.px[lanes.count - 1], lanes.pz[lanes.count - 1]);
        if (lanes.count == ShadeLanes::kCapacity) flush();
    }
    // Shades and fills what is queued; call it once more when the object is done.
    void flush();
};
