#pragma once
// The game the frame benchmarks draw, made once, and their three fixed camera poses: the start
// view, high above the densest forest and low inside it. Run from the build directory, where
// src/data lives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "game/log.h"
#include "game/state.h"
#include "sim/entry.h"
#include "sim/input.h"

inline State* benchGame() {
    static State* s = [] {
        const int saved = dup(1);
        FILE* devnull = std::fopen("/dev/null", "w");
        gameLog.setOutputFd(fileno(devnull));
        State* made = game_create();
        gameLog.setOutputFd(saved);
        if (made == nullptr) {
            std::fprintf(stderr, "game_create failed: run from the build directory\n");
            std::exit(1);
        }
        return made;
    }();
    return s;
}

struct Pose {
    Vec3 pos;
    Vec3 look;
};

inline constexpr int kPoseCount = 3;
inline constexpr const char* kPoseNames[kPoseCount] = {"start", "above_forest", "in_forest"};

// The middle of the densest patch of trees: the cell of 64 x 64 units holding the most.
inline Vec3 forestSpot(const State& s) {
    static uint16_t counts[128 * 128];
    for (uint16_t& c : counts) c = 0;
    for (uint64_t i = kAgentCapacity; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse() || s.meta[i].kind() != Tree) continue;
        const uint32_t cx = static_cast<uint32_t>(s.pos[i].x) / 64, cz = static_cast<uint32_t>(s.pos[i].z) / 64;
        if (cx < 128 && cz < 128) ++counts[cz * 128 + cx];
    }
    uint32_t best = 0;
    for (uint32_t c = 1; c < 128 * 128; ++c)
        if (counts[c] > counts[best]) best = c;
    return {static_cast<float>(best % 128) * 64.0f + 32.0f, 0.0f, static_cast<float>(best / 128) * 64.0f + 32.0f};
}

// The start view is the camera as start-up left it, taken on the first call.
inline Pose benchPose(State& s, int which) {
    static const Pose start{s.fly_pos, s.look_target};
    switch (which) {
        case 0:
            return start;
        case 1: {
            Vec3 p = forestSpot(s);
            p.y = terrain(s, p) + 400.0f;
            return {p, normalize(Vec3{1.0f, -0.25f, 0.3f})};
        }
        default: {
            Vec3 p = forestSpot(s);
            p.y = terrain(s, p) + 2.0f;
            return {p, normalize(Vec3{0.6f, 0.0f, 0.8f})};
        }
    }
}

inline void placeCamera(State& s, const Pose& p) {
    s.fly_pos = p.pos;
    s.camera_pos = p.pos;
    s.look_dir = p.look;
    s.look_target = p.look;
}
