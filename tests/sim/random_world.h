#pragma once
// Random worlds and views for the tests that hold a faster pass against its plain version: the
// test State filled with random actors, models, chunks and noise, and random cameras over it.
#include <cmath>
#include <random>

#include "game/kinds.h"
#include "sim/render_setup.h"
#include "tests/support/test_state.h"

inline Vec3 randomDirection(std::mt19937& rng) {
    std::normal_distribution<float> g;
    Vec3 v{g(rng), g(rng), g(rng)};
    while (length(v) < 1e-3f) v = {g(rng), g(rng), g(rng)};
    return normalize(v);
}

inline RenderContext randomView(State& s, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const Vec3 camera{8192.0f * u(rng), 600.0f * u(rng) - 100.0f + (u(rng) < 0.2f ? 1200.0f : 0.0f),
                      8192.0f * u(rng)};
    const Vec3 forward = randomDirection(rng);
    const Vec3 right = normalize(cross(forward, Vec3{0.0f, 1.0f, 0.0f}));
    const CameraView view{camera, forward, forward, right, normalize(cross(right, forward))};
    const float time = 1000.0f * u(rng);
    return renderContext(s, {}, view, kFrameLens, dayLight(time), time, 0);
}

// Slots in use about half the time, with any kind (and a few unknown ones), held torches,
// clusters that overfill cells (one cell alone when crowded), positions off the map and not numbers at all.
inline void randomWorld(State& s, std::mt19937& rng, float crowding) {
    resetTestState();
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const Vec3 hot[3] = {{100.0f, 0.0f, 100.0f}, {4100.0f, 5.0f, 4090.0f}, {8191.5f, 0.0f, 7.0f}};
    for (uint64_t slot = 0; slot < kActorCapacity; ++slot) {
        if (u(rng) < 0.3f && slot % 64 < 40) continue;
        const uint8_t kind = static_cast<uint8_t>(rng() % 15);
        s.meta[slot] = game::Meta::make(u(rng) < 0.8f ? game::Meta::kInUse : game::Meta::kAwake, kind);
        const float pick = u(rng);
        if (pick < crowding) {
            const Vec3 h = hot[crowding > 0.5f ? 0 : rng() % 3];
            s.pos[slot] = {h.x + 8.0f * u(rng), h.y, h.z + 8.0f * u(rng)};
        } else if (pick < crowding + 0.02f) {
            const float odd[] = {-1.0f, -0.5f, 8192.0f, 9000.0f, 1e30f, -1e30f, NAN, 8191.0f};
            s.pos[slot] = {odd[rng() % 8], 0.0f, odd[rng() % 8]};
        } else {
            s.pos[slot] = {8192.0f * u(rng), 300.0f * u(rng), 8192.0f * u(rng)};
        }
        s.inv[slot] = Inventory::empty();
        s.inv[slot].slots[rng() % Inventory::kSlotCount].kind = static_cast<uint8_t>(rng() % 14);
        s.inv[slot].equip = static_cast<uint16_t>(rng());
        s.actor_model[slot] = rng() % (kModelCapacity + 10);
        s.res[slot].hurt = static_cast<uint8_t>(rng());
    }
    for (uint64_t m = 0; m < kModelCapacity; ++m) s.models[m].radius = 20.0f * u(rng);
    for (map::ChunkMeta& c : s.map.chunks.data)
        c = {8192.0f * u(rng), 400.0f * u(rng) - 100.0f, 8192.0f * u(rng), 0.0f, 60.0f * u(rng)};
    for (float& v : s.map.fbm.data) v = u(rng);
}
