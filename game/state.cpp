/*
 * Writes a fresh State's default values and reads the real-time clock in microseconds.
 */
#include "game/state.h"

#include <cstring>
#include <ctime>

float stats_enabled = 0.0f;

uint64_t realtimeMicros() {
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    // Nanoseconds are truncated, not rounded: tv_sec 2 and tv_nsec 1999 give 2000001.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void writeStateDefaults(State& s) {
    // Stamps the frame clock now; it is 0 if the clock cannot be read.
    s.last_frame_us = realtimeMicros();
    s.frame_arena = Arena::over(pageAllocator());
    s.actor_cursor = kAgentCapacity;
    s.agent_cursor = 0;

    // These arrays are zeroed even though the record should arrive zero-filled, so a reused State
    // also starts with no key down, no event values and no meta.
    std::memset(s.key_down, 0, sizeof s.key_down);
    std::memset(s.event_value, 0, sizeof s.event_value);
    std::memset(s.meta, 0, sizeof s.meta);
    s.asset_mode = kAssetStrategy;
    s.vertex_count = 0;
    s.mesh_count = 0;
    s.model_count = 0;
    s.collider_count = 0;
    s.label_count = 0;
    s.skeleton_count = 0;
    s.particle_count = 0;
    s.player = PlayerState{};
    s.frame_count = 0;
    s.key_o_toggle = 0;
    s.real_time = 0;
    s.paused = 0;
    s.frame_ms_avg = 0;
    s.tick = 0;
    s.tick_accum_ms = 0;
    s.stat_pixels = 0;
    s.stat_splats = 0;
    s.stat_triangles = 0;
    s.stat_instances = 0;

    s.camera_pos = kDefaultCameraPos;
    s.sim_time = kDefaultSimTime;
    s.fly_pos = kDefaultFlyPos;
    s.look_target = kDefaultLookTarget;
    s.look_dir = kDefaultLookDir;
    s.debug_f0 = 1.0f;
    s.debug_f1 = 1.0f;
}
