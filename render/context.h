#pragma once
// What every render job of a frame reads: the frame's RenderContext, the pose map that finds an
// actor's posed skeleton and the light grid that finds the point lights near a position; and
// renderContext, the one builder of a context from its picture, camera, lens and light.
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/alloc.h"
#include "game/error.h"
#include "game/math.h"
#include "game/state.h"

// Actor slot -> posed skeleton, open addressing over storage from the frame arena. The frame
// fills it before the jobs start; the jobs only call get().
struct PoseMap {
    struct Entry {
        uint64_t key;
        Skeleton* value;
    };
    static constexpr uint64_t kEmptyKey = ~uint64_t{0};

    Entry* entries = nullptr;
    uint64_t capacity = 0;  // a power of two, or 0
    uint64_t count = 0;
    Allocator allocator{};

    // Makes room for `n` entries (keeps the load at most one half). Storage comes from `a`.
    Status reserve(Allocator a, uint64_t n);
    // Inserts or replaces. Needs room made by reserve().
    void put(uint64_t key, Skeleton* value);
    Skeleton* get(uint64_t key) const;
};

inline constexpr uint32_t kLightGridSide = 512;
inline constexpr uint32_t kLightGridCells = kLightGridSide * kLightGridSide;
inline constexpr uint32_t kLightListCapacity = 10100;

// Point lights sorted by 16 x 16 world-unit cell. A cell word is count << 20 | start.
struct LightGrid {
    uint32_t cells[kLightGridCells];
    uint32_t lights[kLightListCapacity];
    uint32_t cursors[kLightGridCells];
    uint8_t counters[kLightGridCells];
};
static_assert(sizeof(LightGrid) == 2399696);
static_assert(alignof(LightGrid) == 4);
static_assert(offsetof(LightGrid, lights) == 1048576);
static_assert(offsetof(LightGrid, cursors) == 1088976);
static_assert(offsetof(LightGrid, counters) == 2137552);

inline constexpr uint32_t lightCellCount(uint32_t word) { return word >> 20; }
inline constexpr uint32_t lightCellStart(uint32_t word) { return word & 0xFFFFF; }

// What the point-light sum reads of one listed source: its position, its light radius (an
// explosion's already scaled by its timer) and its light colour. `listed` is 0 for an entry that
// names no actor slot, which lights nothing.
struct LightRecord {
    Vec3 pos;
    float radius;
    Vec3 color;
    uint32_t listed;
};

// The light grid laid out for its readers, built with it in the same passes: the record of every
// entry of the grid's list, at the same index, and one bit per cell that lists a source, so that
// a point far from every light reads 32 KiB of bits instead of nine cell words out of 1 MiB.
struct LightSummary {
    uint64_t occupied[kLightGridCells / 64];
    LightRecord records[kLightListCapacity];

    bool cellListsLights(uint32_t cell) const { return (occupied[cell >> 6] >> (cell & 63)) & 1; }
};

// A per-pixel array of the bake's G-buffer; its record starts with the element storage.
template <class T>
struct GBufferArray {
    T* items;
    uint64_t len;
    uint64_t capacity;
};

struct GBuffer {
    GBufferArray<Vec3>* position;
    GBufferArray<Vec3>* normal;
    GBufferArray<Vec3>* albedo;
    GBufferArray<uint64_t>* tag;
};

struct RenderContext {
    State* state;
    std::span<uint16_t> color;
    std::span<float> depth;
    uint64_t width;
    uint64_t height;
    uint64_t stride;
    GBuffer* gbuffer;
    const LightGrid* lights;
    PoseMap poses;
    uint64_t tag;
    float time;
    Vec3 camera;
    Vec3 look;
    Vec3 sun;
    float near;
    float far;
    float lod_scale;
    float width_f;
    float height_f;
    float center_x;
    float center_y;
    Vec3 forward;
    Vec3 right;
    Vec3 up;
    float ndc_scale_x;
    float ndc_scale_y;
    float tan_half_x;
    float tan_half_y;
    float focal_x;
    float focal_y;
    Vec3 sky;
    Vec3 ground;
    uint8_t mode;
    // The frame's summary of `lights`, or null: readers then take everything from the grid.
    const LightSummary* light_summary;
};
static_assert(offsetof(RenderContext, color) == 8);
static_assert(offsetof(RenderContext, depth) == 24);
static_assert(offsetof(RenderContext, width) == 40);
static_assert(offsetof(RenderContext, gbuffer) == 64);
static_assert(offsetof(RenderContext, lights) == 72);
static_assert(offsetof(RenderContext, poses) == 80);

// Where a context draws: colour and depth buffers of width x height pixels, rows `stride` apart.
struct PictureTarget {
    std::span<uint16_t> color;
    std::span<float> depth;
    uint64_t width;
    uint64_t height;
    uint64_t stride;
};

// Where the camera stands, the direction it was asked to face and its orthonormal basis.
struct CameraView {
    Vec3 position;
    Vec3 look;
    Vec3 forward;
    Vec3 right;
    Vec3 up;
};

// Depth range, level-of-detail scale and the scales that take view space to the picture.
struct Lens {
    float near;
    float far;
    float lod_scale;
    float ndc_scale_x;
    float ndc_scale_y;
    float tan_half_x;
    float tan_half_y;
    float focal_x;
    float focal_y;
};

struct DayLight {
    Vec3 sun;
    Vec3 sky;
    Vec3 ground;
};

// The lens of the 640 x 360 frame with a 60 degree vertical field of view.
inline constexpr Lens kFrameLens{0.22f,      4000.0f,    1.5f,       0.9742788f, 1.7320513f,
                                 1.0264002f, 0.5773501f, 311.76923f, 311.76923f};

// A camera at `position` facing `look`, its right side level with the ground.
CameraView cameraLookingAlong(Vec3 position, Vec3 look);

// The context every drawing path starts from: no G-buffer, no light grid, an empty pose map.
RenderContext renderContext(State& s, const PictureTarget& picture, const CameraView& camera, const Lens& lens,
                            const DayLight& light, float time, uint8_t mode);
