/*
 * Registers a model, then draws it from six axis directions into per-pixel position, normal,
 * albedo and tag images, and condenses each image into point clouds at seven levels whose cells
 * double in size. bake runs registerModel and then bakeLevels. bakeLevels reserves the point lists
 * and then handles each view in turn: place the scratch actor, take an image, draw it, retire the
 * actor, condense every level into the shared lists, and give the image back. After all views,
 * each level is appended as a points mesh, and the record's lods and lod_count are written back to
 * its slot. The scratch actor and model slots, the frame buffer and the depth buffer are
 * overwritten on every view.
 */
#include "assets/bake.h"

#include <cmath>
#include <cstring>

#include "game/kinds.h"
#include "game/log.h"
#include "render/context.h"
#include "render/render.h"

namespace {

// Sets both the camera's distance from the origin and, with the model radius, the field of view in
// projectionFor.
constexpr float kCameraDistance = 2000.0f;
// The two y views carry a small z so that cameraFor's right vector {-f.z, 0, f.x} is not zero. For
// {0, 1, 0.01}, forward is about (0, -1, -0.01) and right normalizes to (1, 0, 0).
constexpr Vec3 kViewDirections[6] = {
    {1, 0, 0}, {-1, 0, 0}, {0, 1, 0.01f}, {0, -1, 0.01f}, {0, 0, 1}, {0, 0, -1},
};
// Sun, sky and ground lighting handed to renderContext; clearPicture also fills the background
// with the packed sky colour.
constexpr Vec3 kBakeSun = {0.85f, 0.5f, 0.35f};
constexpr Vec3 kBakeSky = {1, 1, 1};
constexpr Vec3 kBakeGround = {0, 0, 0};
constexpr float kBakeNear = 0.01f;
constexpr float kBakeFar = 4000.0f;
constexpr uint8_t kModeAlbedo = 1;

// f is 1/tan of the half field of view, h is that half angle in radians, and rho is the level-0
// search radius used by condenseLevel.
struct Projection {
    float f;
    float h;
    float rho;
};

Projection projectionFor(float radius, uint64_t resolution) {
    // The angle subtended by the model radius at the camera distance, in degrees. For radius 2000,
    // atan(1) gives 90 degrees, so h is about 0.785 and f is about 1.
    float fov = 2.0f * std::atan(radius / kCameraDistance) * 57.29578f;
    float h = fov * 3.141592f / 180.0f * 0.5f;
    // For example, radius 100 at resolution 256 gives rho = 4 * 100 / 256 * 7, about 10.9.
    return {1.0f / std::tan(h), h, (4.0f * radius / float(resolution)) * 7.0f};
}

// Looks at the origin from `direction`; its right side is level, built without the cross
// product so that its zero components keep their signs.
CameraView cameraFor(Vec3 direction) {
    CameraView c;
    c.position = normalize(direction) * kCameraDistance;
    c.forward = normalize(-c.position);
    c.look = c.forward;
    // For direction {1,0,0}, forward is (-1,0,0), right is (0,0,-1), and up = cross(right,
    // forward) is (0,1,0).
    c.right = normalize(Vec3{-c.forward.z, 0.0f, c.forward.x});
    c.up = normalize(cross(c.right, c.forward));
    return c;
}

uint16_t packChannel(float v) {
    float level = std::floor(31.0f * v);
    // The negated test sends NaN and negative inputs to 0. For example, v = 0.5 gives floor(15.5)
    // = 15, and v >= 1 clamps to 31.
    if (!(level >= 0.0f)) return 0;
    return level > 31.0f ? 31 : uint16_t(level);
}

// Packs five bits per channel: x in the low bits, y from bit 5, z from bit 10. The sky (1,1,1)
// packs to 31 + 992 + 31744 = 32767.
uint16_t packColor(Vec3 c) { return uint16_t(packChannel(c.x) + 32 * packChannel(c.y) + 1024 * packChannel(c.z)); }

// Stands the scratch actor at the origin, points it at kBakeModelSlot and copies the record into
// that model slot. This is redone for each view because retireScratchActor clears its flags after
// each draw.
void placeScratchActor(State& s, const model::Model& record) {
    s.meta[kBakeActorSlot] = game::Meta::make(game::Meta::kInUse, Bee);
    s.pos[kBakeActorSlot] = {0, 0, 0};
    s.rot[kBakeActorSlot] = {1, 0, 0, 0};
    game::Res res{};
    res.health = 100;
    res.hurt = 0;
    res.timer = 1.0f;
    res.spare_level = 255;
    res.stamina = 255;
    res.owner = game::ActorRef::none();
    res.spawn_mark = 0;
    s.res[kBakeActorSlot] = res;
    s.actor_model[kBakeActorSlot] = kBakeModelSlot;
    s.models[kBakeModelSlot] = record;
}

void retireScratchActor(State& s) { s.meta[kBakeActorSlot].setFlags(0); }

// Uses side as the row stride, so only the leading side x side entries are reset, matching the
// PictureTarget built in bakeContext.
void clearPicture(State& s, uint64_t side) {
    uint16_t sky = packColor(kBakeSky);
    for (uint64_t y = 0; y < side; ++y)
        for (uint64_t x = 0; x < side; ++x) {
            s.framebuffer[y * side + x] = sky;
            s.depth_buffer[y * side + x] = kBakeFar;
        }
}

// Owns the four per-pixel arrays of one view. The zero fill gives every pixel a zero normal until
// drawn, and condenseLevel skips zero normals. give frees only the arrays that were obtained, so
// it also serves after a failed take.
struct ImageStorage {
    BakeImage image{};
    size_t entries = 0;

    bool take(Allocator a, uint64_t side) {
        // A side of 0 still takes one entry per array.
        entries = side * side > 0 ? side * side : 1;
        image.side = side;
        image.position = static_cast<Vec3*>(a.alloc(entries * sizeof(Vec3), alignof(Vec3)));
        image.normal = static_cast<Vec3*>(a.alloc(entries * sizeof(Vec3), alignof(Vec3)));
        image.albedo = static_cast<Vec3*>(a.alloc(entries * sizeof(Vec3), alignof(Vec3)));
        image.tag = static_cast<uint64_t*>(a.alloc(entries * sizeof(uint64_t), alignof(uint64_t)));
        if (!image.position || !image.normal || !image.albedo || !image.tag) return false;
        std::memset(image.position, 0, entries * sizeof(Vec3));
        std::memset(image.normal, 0, entries * sizeof(Vec3));
        std::memset(image.albedo, 0, entries * sizeof(Vec3));
        std::memset(image.tag, 0, entries * sizeof(uint64_t));
        return true;
    }

    void give(Allocator a) {
        if (image.tag) a.free(image.tag, entries * sizeof(uint64_t));
        if (image.albedo) a.free(image.albedo, entries * sizeof(Vec3));
        if (image.normal) a.free(image.normal, entries * sizeof(Vec3));
        if (image.position) a.free(image.position, entries * sizeof(Vec3));
        image = {};
    }
};

// Holds the point lists of all levels across all six views.
struct Levels {
    LevelPoints level[kBakeLevels];

    bool reserve(Allocator a, uint64_t side) {
        for (int l = 0; l < kBakeLevels; ++l) {
            uint64_t cells = side >> l;
            // Each view adds at most one point per cell. For example, side 256 at level 3 has 32 x
            // 32 cells, so 6 * 1024 = 6144 entries are reserved.
            size_t most = 6 * cells * cells;
            LevelPoints& p = level[l];
            if (!p.positions.reserve(a, most) || !p.normals.reserve(a, most) || !p.colors.reserve(a, most) ||
                !p.bones.reserve(a, most))
                return false;
        }
        return true;
    }

    // Called on every failure path after reserve, as well as at the end of a bake.
    void give(Allocator a) {
        for (int l = kBakeLevels - 1; l >= 0; --l) {
            level[l].bones.release(a);
            level[l].colors.release(a);
            level[l].normals.release(a);
            level[l].positions.release(a);
        }
    }
};

RenderContext bakeContext(State& s, const BakeImage& image, const CameraView& cam, const Projection& proj,
                          Allocator a) {
    const float side = float(image.side);
    const float aspect = 1.0f;
    const PictureTarget picture{
        {s.framebuffer, kFramePixels}, {s.depth_buffer, kFramePixels}, image.side, image.side, image.side};
    const Lens lens{kBakeNear,
                    kBakeFar,
                    1.0f,
                    proj.f / aspect,
                    proj.f,
                    1.0f / (proj.f / aspect),
                    std::tan(proj.h),
                    side / 2.0f * proj.f / aspect,
                    side / 2.0f * proj.f};
    RenderContext ctx = renderContext(s, picture, cam, lens, {kBakeSun, kBakeSky, kBakeGround}, 0.0f, kModeAlbedo);
    // Poses that renderActor builds draw their memory from the bake's allocator.
    ctx.poses.allocator = a;
    return ctx;
}

// Draws one view into `image`. A model without extent has no surface to draw.
void drawView(State& s, const BakeImage& image, const CameraView& cam, const Projection& proj, float radius,
              Allocator a) {
    // The clear comes before the radius test, so even a model without extent leaves a cleared
    // picture.
    clearPicture(s, image.side);
    if (!(radius > 0.0f)) return;
    uint64_t n = image.side * image.side;
    GBufferArray<Vec3> position{image.position, n, n};
    GBufferArray<Vec3> normal{image.normal, n, n};
    GBufferArray<Vec3> albedo{image.albedo, n, n};
    GBufferArray<uint64_t> tag{image.tag, n, n};
    // The gbuffer views the image's own arrays, with n entries each, so renderActor writes
    // position, normal, albedo and tag in place.
    GBuffer gbuffer{&position, &normal, &albedo, &tag};
    RenderContext ctx = bakeContext(s, image, cam, proj, a);
    ctx.gbuffer = &gbuffer;
    renderActor(&ctx, kBakeActorSlot);
}

bool commitLevel(State& s, const LevelPoints& points, uint64_t& mesh) {
    uint64_t n = points.positions.len;
    // Written as a subtraction so the test cannot overflow while vertex_count stays within
    // kVertexCapacity. On refusal, nothing has been written yet.
    if (n > kVertexCapacity - s.vertex_count) return false;
    uint64_t first = s.vertex_count;
    for (uint64_t i = 0; i < n; ++i) {
        s.vertex_pos[first + i] = mesh::PackPos{points.positions[i]};
        s.vertex_nor[first + i] = mesh::PackedNor{points.normals[i]};
        s.vertex_color[first + i] = points.colors[i];
        s.vertex_bone[first + i] = points.bones[i];
    }
    s.vertex_count = first + n;
    if (s.mesh_count >= kMeshCapacity) return false;
    // The new mesh index is returned through `mesh` and covers the n vertices starting at first.
    mesh = s.mesh_count++;
    s.mesh_first[mesh] = first;
    s.mesh_len[mesh] = n;
    s.mesh_type[mesh] = mesh::MeshType::Points;
    return true;
}

Error failBake() {
    gameLog.error("| BAKE FAILED\n");
    return Error::bakeFailed;
}

Result<uint64_t> bakeLevels(Registration reg, State& s, Allocator a) {
    model::Model& record = reg.record;
    uint64_t side = record.resolution;
    gameLog.debug("| bake ", nameView(record.name), " at ", side, "x", side, "\n");
    // The views are drawn into the frame and depth buffers, which hold no more pixels.
    if (side > kFramePixels || side * side > kFramePixels) return std::unexpected(failBake());

    Projection proj = projectionFor(record.radius, side);
    Levels levels;
    if (!levels.reserve(a, side)) {
        levels.give(a);
        return std::unexpected(failBake());
    }
    // Every view gets a fresh image, while its points accumulate in the shared levels.
    for (Vec3 direction : kViewDirections) {
        CameraView cam = cameraFor(direction);
        placeScratchActor(s, record);
        ImageStorage storage;
        if (!storage.take(a, side)) {
            storage.give(a);
            levels.give(a);
            return std::unexpected(failBake());
        }
        drawView(s, storage.image, cam, proj, record.radius, a);
        retireScratchActor(s);
        bool condensed = true;
        // Stops at the first level whose list cannot grow.
        for (int l = 0; l < kBakeLevels && condensed; ++l)
            condensed = condenseLevel(storage.image, l, proj.rho, levels.level[l], a);
        storage.give(a);
        if (!condensed) {
            levels.give(a);
            return std::unexpected(failBake());
        }
    }

    for (int l = 0; l < kBakeLevels; ++l) {
        // Level l becomes lods[1 + l], so the seven levels fill lods 1 to 7, and lods[0] keeps
        // what registration set.
        if (!commitLevel(s, levels.level[l], record.lods[1 + l])) {
            levels.give(a);
            return std::unexpected(failBake());
        }
    }
    levels.give(a);
    // One registered lod plus kBakeLevels baked ones.
    record.lod_count = 8;
    s.models[reg.slot] = record;
    gameLog.debug("| Baking complete for model: LOD 0 (triangles) + LOD 1 (baked) + LODs 2-7 (downsampled)\n");
    return reg.slot;
}

}  // namespace

// Condenses one view into points. For each s x s cell, the centre pixel's position is the anchor.
// Covered pixels within s * rho of the anchor are averaged into one point: the mean position, the
// normalized mean normal, the packed mean albedo and the most frequent tag as its bone.
bool condenseLevel(const BakeImage& image, int level, float rho, LevelPoints& out, Allocator a) {
    uint64_t side = image.side;
    // For example, level 2 gives s = 4 and a radius of 4 * rho. On side 256 that is 64 x 64 cells,
    // each anchored at pixel (cx*4+2, cy*4+2). At level 0, s/2 is 0, so each pixel is its own
    // anchor.
    uint64_t s = uint64_t(1) << level;
    // When side is not a multiple of s, the leftover rows and columns are not read.
    uint64_t cells = side >> level;
    float radius = float(s) * rho;
    for (uint64_t cy = 0; cy < cells; ++cy) {
        for (uint64_t cx = 0; cx < cells; ++cx) {
            Vec3 p0 = image.position[(cy * s + s / 2) * side + cx * s + s / 2];
            Vec3 psum{0, 0, 0}, nsum{0, 0, 0}, asum{0, 0, 0};
            uint64_t count = 0;
            uint64_t tags[kBoneCount] = {};
            for (uint64_t y = cy * s; y < cy * s + s; ++y) {
                for (uint64_t x = cx * s; x < cx * s + s; ++x) {
                    uint64_t i = y * side + x;
                    Vec3 n = image.normal[i];
                    // A zero normal marks a pixel the draw did not cover.
                    if (n.x * n.x + n.y * n.y + n.z * n.z == 0.0f) continue;
                    Vec3 p = image.position[i];
                    Vec3 d = p - p0;
                    // The negated test also drops NaN distances.
                    if (!(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) < radius)) continue;
                    psum = psum + p;
                    nsum = nsum + n;
                    asum = asum + image.albedo[i];
                    ++count;
                    // Tags of kBoneCount or more still count in the averages but take no part in
                    // the vote.
                    if (image.tag[i] < kBoneCount) ++tags[image.tag[i]];
                }
            }
            // Level 0 keeps any covered cell, while coarser levels need more than s hits. At level
            // 2, for example, at least 5 of the 16 pixels must qualify.
            if (count == 0 || (level > 0 && count <= s)) continue;
            float inv = 1.0f / float(count);
            uint8_t bone = 0;
            // The >= comparison gives ties to the higher tag. When no tag was counted, bone ends
            // as kBoneCount - 1.
            for (size_t t = 0; t < kBoneCount; ++t)
                if (tags[t] >= tags[bone]) bone = uint8_t(t);
            if (!out.positions.push(a, psum * inv) || !out.normals.push(a, normalize(nsum * inv)) ||
                !out.colors.push(a, packColor(asum * inv)) || !out.bones.push(a, bone))
                return false;
        }
    }
    return true;
}

Result<uint64_t> bake(std::string_view name, const RawModel& raw, const BakeOptions& options, State& s,
                      Allocator a) {
    Result<Registration> reg = registerModel(name, raw, options, s);
    // A failed registration is passed on unchanged, and nothing is drawn.
    if (!reg) return std::unexpected(reg.error());
    return bakeLevels(*reg, s, a);
}
