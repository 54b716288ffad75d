/*
 * build writes terrain for a square of chunks, restarts the mesh, vertex and model tables, and
 * registers four octahedron models. It then spawns a grid of actors from slot 16385 on, fills a
 * light grid and lists the chunk and actor work items. view makes a RenderContext over
 * caller-owned colour and depth buffers, and runItem runs one listed item against it. Heights,
 * sample points and positions come only from integer hashing and basic arithmetic, so the same
 * arguments always give the same scene.
 */
#pragma once
// A synthetic world for render tests and benchmarks: procedural terrain written into State.map
// over a square of chunks, a few procedural models with triangle and point meshes, actors
// standing on the terrain, a light grid and a camera.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "game/kinds.h"
#include "game/state.h"
#include "game/worker_pool.h"
#include "render/context.h"
#include "render/job.h"
#include "render/render.h"

namespace scene {

// Only + - * / and floor, so that the scene is the same on every machine (libm's
// transcendental functions may differ between builds of the library).
inline float lattice(int32_t i, int32_t j) {
    // Mixes the two coordinates with odd multipliers and xor-shifts, then scales the low 16 bits
    // into [0, 1], so lattice(0, 0) is 0.
    uint32_t h = static_cast<uint32_t>(i) * 374761393u + static_cast<uint32_t>(j) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFFF) / 65535.0f;
}

inline float valueNoise(float x, float z) {
    const float xf = std::floor(x), zf = std::floor(z);
    const auto xi = static_cast<int32_t>(xf), zi = static_cast<int32_t>(zf);
    float fx = x - xf, fz = z - zf;
    // This is the smoothstep fade 3t^2 - 2t^3, which gives a weight of 0.5 at fx = 0.5. The four
    // corners are then blended bilinearly, which keeps the result in [0, 1].
    fx = fx * fx * (3.0f - 2.0f * fx);
    fz = fz * fz * (3.0f - 2.0f * fz);
    const float a = lattice(xi, zi) + fx * (lattice(xi + 1, zi) - lattice(xi, zi));
    const float b = lattice(xi, zi + 1) + fx * (lattice(xi + 1, zi + 1) - lattice(xi, zi + 1));
    return a + fz * (b - a);
}

inline float terrainHeight(uint32_t i, uint32_t j) {
    const float x = static_cast<float>(i), z = static_cast<float>(j);
    return 60.0f + 110.0f * valueNoise(x / 64.0f, z / 64.0f) + 18.0f * valueNoise(x / 13.0f, z / 13.0f) +
           2.5f * valueNoise(x / 3.0f, z / 3.0f);
}

inline uint8_t octByte(float v) {
    // Maps [-1, 1] onto [0, 255]: -1 gives 0 and 1 gives 255, while 0 gives 127.5, which nearbyint
    // rounds to 128 under the default rounding mode.
    float b = std::nearbyint((v + 1.0f) * 127.5f);
    return static_cast<uint8_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
}

// Writes terrain over chunk columns and rows [lo, hi): heights, normals, colours, shadow
// heights, grass, noise, occlusion and the chunk records.
inline void writeTerrain(State& s, uint32_t lo, uint32_t hi) {
    map::Map& m = s.map;
    // A chunk is 32 samples across. One extra sample past the last chunk is written unless that
    // would pass 4096, so lo 0 and hi 4 write samples 0 to 128.
    const uint32_t t0 = lo * 32, t1 = hi * 32 < 4096 ? hi * 32 + 1 : 4096;
    for (uint32_t j = t0; j < t1; ++j)
        for (uint32_t i = t0; i < t1; ++i) m.height.at(i, j) = terrainHeight(i, j);
    for (uint32_t j = t0; j < t1; ++j) {
        for (uint32_t i = t0; i < t1; ++i) {
            // The differences call terrainHeight directly rather than reading the map, so i + 1
            // and j + 1 may lie past the written square. At index 0 the difference is one-sided.
            const float dx = terrainHeight(i + 1, j) - terrainHeight(i > 0 ? i - 1 : 0, j);
            const float dz = terrainHeight(i, j + 1) - terrainHeight(i, j > 0 ? j - 1 : 0);
            // Samples are 2 world units apart, so each difference spans 4 units. Dividing by the
            // L1 length gives the octahedral x and z of the upward normal.
            float nx = -dx / 4.0f, ny = 1.0f, nz = -dz / 4.0f;
            const float l1 = std::fabs(nx) + ny + std::fabs(nz);
            m.normal.at(i, j)[0] = octByte(nx / l1);
            m.normal.at(i, j)[1] = octByte(nz / l1);
            const float slope = std::fabs(nx) + std::fabs(nz);
            // Colours pack three 5-bit fields as low + middle * 32 + high * 1024, so grass is 6 +
            // 640 + 5120 = 5766.
            const uint16_t grass = static_cast<uint16_t>(6 + 20 * 32 + 5 * 1024);
            const uint16_t rock = static_cast<uint16_t>(18 + 15 * 32 + 12 * 1024);
            m.color.at(i, j) = slope > 0.6f ? rock : grass;
            m.grass.at(i, j) = slope > 0.6f ? 0 : 1;
            // Rows run in increasing j, and each sample takes the larger of its own height and the
            // previous row's shadow less 4/9. Heights of 100 and then 90 give 99.56 on the second
            // row, and the first row starts from its own height.
            const float prev = j > t0 ? m.shadow.at(i, j - 1) - 4.0f / 9.0f : m.height.at(i, j);
            m.shadow.at(i, j) = std::fmax(m.height.at(i, j), prev);
        }
    }
    // The noise and occlusion tables are filled whole, whatever lo and hi are. Occlusion cycles
    // through 0.75, 0.8125, 0.875, 0.9375 and 1.0 along (i * 3 + j) % 5.
    for (uint32_t j = 0; j < 64; ++j)
        for (uint32_t i = 0; i < 64; ++i)
            m.fbm.at(i, j) = valueNoise(static_cast<float>(i) * 0.5f, static_cast<float>(j) * 0.5f);
    for (uint32_t j = 0; j < 512; ++j)
        for (uint32_t i = 0; i < 512; ++i)
            m.ao.at(i, j) = 0.75f + 0.25f * static_cast<float>((i * 3 + j) % 5) / 4.0f;
    // Centre x and z are in world units, at sample index times 2, and centre y lies halfway
    // between the chunk's lowest and highest samples. Detail grows by 1 for every 256 units of
    // height span, and the radius reaches the farthest sample.
    for (uint32_t r = lo; r < hi; ++r) {
        for (uint32_t c = lo; c < hi; ++c) {
            float low = 1e30f, high = -1e30f;
            for (uint32_t j = r * 32; j < r * 32 + 32; ++j)
                for (uint32_t i = c * 32; i < c * 32 + 32; ++i) {
                    low = std::fmin(low, m.height.at(i, j));
                    high = std::fmax(high, m.height.at(i, j));
                }
            map::ChunkMeta& meta = m.chunks.at(c, r);
            meta.center_x = static_cast<float>(c * 64 + 32);
            meta.center_y = (low + high) / 2.0f;
            meta.center_z = static_cast<float>(r * 64 + 32);
            meta.detail = 1.0f + (high - low) / 256.0f;
            float radius = 0.0f;
            for (uint32_t j = r * 32; j < r * 32 + 32; ++j)
                for (uint32_t i = c * 32; i < c * 32 + 32; ++i) {
                    const float dx = static_cast<float>(2 * i) - meta.center_x;
                    const float dy = m.height.at(i, j) - meta.center_y;
                    const float dz = static_cast<float>(2 * j) - meta.center_z;
                    radius = std::fmax(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
                }
            meta.radius = radius;
        }
    }
}

// Appends a mesh to the State's tables and returns its index.
inline uint64_t addMesh(State& s, mesh::MeshType type, const std::vector<Vec3>& pos, const std::vector<Vec3>& nor,
                        const std::vector<uint16_t>& color, const std::vector<uint8_t>& bone) {
    // Vertices are appended after those of every earlier mesh, and the mesh records its first
    // vertex and its count. nor, color and bone are read at each index of pos, so each must be at
    // least as long as pos.
    const uint64_t m = s.mesh_count++;
    s.mesh_first[m] = s.vertex_count;
    s.mesh_len[m] = pos.size();
    s.mesh_type[m] = type;
    for (size_t k = 0; k < pos.size(); ++k) {
        const uint64_t v = s.vertex_count++;
        s.vertex_pos[v].pos = pos[k];
        s.vertex_nor[v].nor = nor[k];
        s.vertex_color[v] = color[k];
        s.vertex_bone[v] = bone[k];
    }
    return m;
}

// A closed octahedron of half-size `size` (eight outward-facing triangles), its point meshes
// sampled from a sphere, registered as a model named `name`.
inline uint64_t addOctaModel(State& s, const char* name, float size, uint16_t color, float lod_bias = 1.0f) {
    // The centre sits at height size, so the lower tip rests at y = 0 and the upper tip at 2 *
    // size, matching the radius set below.
    const Vec3 mid{0, size, 0};
    const Vec3 ring[4] = {Vec3{size, size, 0}, Vec3{0, size, size}, Vec3{-size, size, 0}, Vec3{0, size, -size}};
    std::vector<Vec3> pos, nor;
    std::vector<uint16_t> col;
    std::vector<uint8_t> bone;
    const Vec3 top{0, size * 2, 0}, bottom{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const Vec3 a = ring[k], b = ring[(k + 1) % 4];
        for (int half = 0; half < 2; ++half) {
            const Vec3 tip = half == 0 ? top : bottom;
            Vec3 tri[3] = {a, tip, b};
            if (half == 1) tri[1] = b, tri[2] = tip;
            Vec3 n = normalize(cross(tri[1] - tri[0], tri[2] - tri[0]));
            // The lower half swaps its winding, and this check flips any triangle whose face
            // normal points toward the centre, so all eight end up facing outward. Vertices get
            // radial normals; the face normal only settles the winding.
            if (dot(n, tri[0] - mid) < 0) std::swap(tri[1], tri[2]), n = -n;
            for (const Vec3& p : tri) {
                pos.push_back(p);
                nor.push_back(normalize(p - mid));
                col.push_back(color);
                bone.push_back(static_cast<uint8_t>(half));
            }
        }
    }
    const uint64_t tri_mesh = addMesh(s, mesh::MeshType::Triangles, pos, nor, col, bone);
    const uint64_t mi = s.model_count++;
    model::Model& m = s.models[mi];
    std::memset(&m, 0, sizeof m);
    std::strncpy(m.name, name, sizeof m.name);
    m.lods[0] = tri_mesh;
    for (int level = 1; level < 8; ++level) {
        // Levels 1 to 7 get 48 >> (level - 1) points plus two, which makes 50, 26, 14, 8, 5, 3 and
        // 2 points.
        const int n = 48 >> (level - 1);
        std::vector<Vec3> sp, sn;
        std::vector<uint16_t> sc;
        std::vector<uint8_t> sb;
        for (int k = 0; k < n + 2; ++k) {
            const Vec3 d = normalize(
                Vec3{lattice(k, level) - 0.5f, lattice(k, level + 17) - 0.5f, lattice(k, level + 33) - 0.5f});
            sp.push_back(mid + d * (size * 0.8f));
            sn.push_back(d);
            sc.push_back(color);
            sb.push_back(0);
        }
        m.lods[level] = addMesh(s, mesh::MeshType::Points, sp, sn, sc, sb);
    }
    m.lod_count = 8;
    m.lod_bias = lod_bias;
    m.resolution = 64;
    m.radius = size * 2.0f;
    m.bones[0] = Vec3{0, 0, 0};
    m.bones[1] = Vec3{0, size, 0};
    return mi;
}

inline void spawn(State& s, uint64_t a, uint8_t kind, uint64_t model, Vec3 pos) {
    s.meta[a] = game::Meta::make(game::Meta::kInUse, kind);
    s.pos[a] = pos;
    s.rot[a] = math::quat::kIdentity;
    s.actor_model[a] = model;
    s.res[a] = game::Res{100, 0, 1.0f, 255, 255, game::ActorRef::none(), 1};
    s.inv[a] = Inventory::empty();
}

// Fills the light grid for the listed light actors (every actor whose kind emits light).
inline void buildLights(const State& s, LightGrid& g, const std::vector<uint64_t>& actors) {
    std::memset(g.cells, 0, sizeof g.cells);
    std::vector<std::vector<uint32_t>> per_cell(kLightGridCells);
    for (uint64_t a : actors) {
        if (!kindInfo(s.meta[a].kind()).emits_light) continue;
        // Light cells are 16 world units square, with 512 to a row, so an actor at x 100, z 40
        // falls in cell 2 * 512 + 6 = 1030.
        const uint32_t cx = static_cast<uint32_t>(s.pos[a].x) >> 4, cz = static_cast<uint32_t>(s.pos[a].z) >> 4;
        per_cell[cz * 512 + cx].push_back(static_cast<uint32_t>(a));
    }
    uint32_t total = 0;
    for (uint32_t c = 0; c < kLightGridCells; ++c) {
        // Each cell keeps its light count above bit 20 and the index of its first light below it.
        // Lights are stored cell by cell, so a cell with 3 lights after 10 earlier ones holds (3
        // << 20) | 10.
        g.cells[c] = static_cast<uint32_t>(per_cell[c].size()) << 20 | total;
        for (uint32_t a : per_cell[c]) g.lights[total++] = a;
    }
}

// The frame's lens widened or narrowed to a W x H view, keeping the 60 degree vertical field of view.
inline Lens lensFor(uint64_t w, uint64_t h) {
    const float width_f = static_cast<float>(w), height_f = static_cast<float>(h);
    Lens lens = kFrameLens;
    // The horizontal scale is the vertical one times the aspect ratio, so 1920 x 1080 gives
    // ndc_scale_x = 0.5625 * ndc_scale_y. The focal length in pixels is half the height times
    // ndc_scale_y, and both axes use it.
    lens.ndc_scale_x = lens.ndc_scale_y * height_f / width_f;
    lens.tan_half_x = 1.0f / lens.ndc_scale_x;
    lens.tan_half_y = 1.0f / lens.ndc_scale_y;
    lens.focal_x = height_f / 2.0f * lens.ndc_scale_y;
    lens.focal_y = lens.focal_x;
    return lens;
}

// A W x H view from `camera` facing `look`, half way between day and night, its depth cleared.
inline RenderContext view(State& s, uint16_t* color, float* depth, uint64_t w, uint64_t h, Vec3 camera,
                          Vec3 look) {
    const float c = 0.5f;
    const DayLight light{Vec3{1.275f - 0.425f * c, 0.75f - 0.25f * c, 0.525f - 0.175f * c},
                         Vec3{0.6f, 0.85f, 0.9f} * (1.0f - c),
                         Vec3{0.25f + 0.05f * c, 0.35f - 0.3f * c, 0.4f - 0.35f * c}};
    // Rows are packed with stride w, so color and depth must each hold w * h values and outlive
    // the context.
    const PictureTarget picture{{color, w * h}, {depth, w * h}, w, h, w};
    RenderContext ctx =
        renderContext(s, picture, cameraLookingAlong(camera, look), lensFor(w, h), light, 375.0f, 0);
    for (uint64_t i = 0; i < w * h; ++i) depth[i] = ctx.far;
    return ctx;
}

// The scene: terrain chunks [lo, hi) squared, models, actors with lights, and the item list a
// frame would hand out (chunks as kind 1, actors as kind 0).
struct World {
    // The grid is held through a pointer, so moving a World leaves its address unchanged for any
    // context that points at it.
    std::unique_ptr<LightGrid> lights = std::make_unique<LightGrid>();
    std::vector<uint32_t> items;
    Vec3 camera;
    Vec3 look;
};

inline World build(State& s, uint32_t lo, uint32_t hi, uint32_t actors_per_side) {
    World w;
    writeTerrain(s, lo, hi);
    // Counting restarts so that the models take indices 0 to 3 in the order man, torch, tree, bee.
    // No actor uses the torch.
    s.mesh_count = s.vertex_count = s.model_count = 0;
    const uint64_t man = addOctaModel(s, "man", 0.9f, static_cast<uint16_t>(20 + 12 * 32 + 8 * 1024));
    addOctaModel(s, "torch", 0.3f, static_cast<uint16_t>(31 + 20 * 32 + 2 * 1024));
    const uint64_t tree = addOctaModel(s, "tree", 4.0f, static_cast<uint16_t>(4 + 18 * 32 + 4 * 1024), 1.5f);
    const uint64_t bee = addOctaModel(s, "bee", 0.2f, static_cast<uint16_t>(31 + 31 * 32 + 0 * 1024));
    std::vector<uint64_t> spawned;
    const float span = static_cast<float>((hi - lo) * 64);
    const float base = static_cast<float>(lo * 64);
    uint64_t slot = 16385;
    for (uint32_t r = 0; r < actors_per_side; ++r) {
        for (uint32_t c = 0; c < actors_per_side; ++c) {
            // Columns sit at their centres and rows 0.37 of the way into their band. With lo 0, hi
            // 4 and 4 per side, x is 32, 96, 160 and 224, the first-row z is 23.68, and the height
            // is read at sample (16, 11).
            const float x = base + (static_cast<float>(c) + 0.5f) * span / static_cast<float>(actors_per_side);
            const float z = base + (static_cast<float>(r) + 0.37f) * span / static_cast<float>(actors_per_side);
            const float y = terrainHeight(static_cast<uint32_t>(x / 2), static_cast<uint32_t>(z / 2));
            // Values 0 to 3 of pick choose a man, a tree, a bee and a man. Bees float 3 units
            // above the ground.
            const uint32_t pick = (r * 7 + c * 3) % 4;
            const uint8_t kind = pick == 0 ? Man : pick == 1 ? Tree : pick == 2 ? Bee : Man;
            const uint64_t model = kind == Man ? man : kind == Tree ? tree : bee;
            spawn(s, slot, kind, model, Vec3{x, y + (kind == Bee ? 3.0f : 0.0f), z});
            spawned.push_back(slot);
            ++slot;
        }
    }
    buildLights(s, *w.lights, spawned);
    for (uint32_t r = lo; r < hi; ++r)
        for (uint32_t c = lo; c < hi; ++c) w.items.push_back((r * 128 + c) << 8 | 1);
    for (uint64_t a : spawned) w.items.push_back(static_cast<uint32_t>(a << 8));
    const float cam = base + 80.0f;
    w.camera =
        Vec3{cam, terrainHeight(static_cast<uint32_t>(cam / 2), static_cast<uint32_t>(cam / 2)) + 40.0f, cam};
    w.look = Vec3{0.7f, -0.3f, 0.62f};
    return w;
}

// One item as a worker runs it; items past the pool's limit are never handed out.
inline void runItem(RenderContext& ctx, uint32_t item) {
    if (item < kJobItemLimit) runRenderItem(&ctx, item);
}

}  // namespace scene
