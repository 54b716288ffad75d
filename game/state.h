#pragma once
// The whole game in one flat record of fixed capacities, and the records that only it holds.
// Every layout here is fixed: the state image stores several of them byte for byte. The
// records with owners of their own are in their headers, included here.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "game/actor_records.h"
#include "game/alloc.h"
#include "game/capacities.h"
#include "game/error.h"
#include "game/input_events.h"
#include "game/inventory.h"
#include "game/kinds.h"
#include "game/map.h"
#include "game/math.h"
#include "game/model.h"
#include "game/worker_pool.h"

struct AudioState;     // the audio layer's own record
struct RenderContext;  // built by the frame and the bake, read by the render jobs

// ---- skeletons, particles, labels, player ----
struct Bone {
    static constexpr uint64_t kNoParent = 127;
    uint64_t parent;
    Vec3 local_offset;
    Quat local_rot;
    Vec3 world_pos;
    Quat world_rot;
    float length;
};
static_assert(sizeof(Bone) == 72 && alignof(Bone) == 8);

struct Skeleton {
    Bone bones[kBoneCount];
    uint64_t actor;
};
static_assert(sizeof(Skeleton) == 1160 && alignof(Skeleton) == 8);

struct Particle {
    float life;
    Vec3 pos;
    Vec3 vel;
    Vec3 color;
    uint8_t type;  // 1 fire, 2 dust
    // Named so that every copy carries them: as padding they could take stack bytes, and two
    // runs of one tick would then leave different particle bytes.
    uint8_t spare[3] = {};
};
static_assert(sizeof(Particle) == 44 && alignof(Particle) == 4);

// A text drawn at a world position. Nothing creates one yet; the layout is fixed.
struct WorldLabel {
    Vec3 pos;
    char text[48];
    uint32_t text_len;
    uint16_t color;
    uint16_t spare;
};
static_assert(sizeof(WorldLabel) == 68 && alignof(WorldLabel) == 4);

enum class UiPanel : uint8_t { None = 0, Inventory = 1, Talk = 2, Shop = 3, Loot = 4 };

struct UiState {
    game::ActorRef payload;  // the partner of talk, shop and loot; 0 otherwise
    UiPanel tag;
};
static_assert(sizeof(UiState) == 8 && alignof(UiState) == 4);

struct PlayerState {
    uint64_t actor;
    UiState ui;
    bool active;
};
static_assert(sizeof(PlayerState) == 24 && alignof(PlayerState) == 8);
static_assert(offsetof(PlayerState, ui) == 8 && offsetof(PlayerState, active) == 16);

// The asset load strategy of this build (CMake option QM_ASSET_STRATEGY), which create
// stores; 0 in the shipped programs, which read every asset from its file.
#ifndef QM_ASSET_STRATEGY
#define QM_ASSET_STRATEGY 0
#endif
inline constexpr uint8_t kAssetStrategy = QM_ASSET_STRATEGY;
static_assert(kAssetStrategy <= 3);

// ---- the game state ----
struct State {
    uint64_t actor_cursor;
    AudioState* audio;
    Arena frame_arena;
    WorkerPool pool;
    uint64_t splat_histogram[kSplatHistogramSize];
    uint64_t vertex_count;
    uint64_t mesh_first[kMeshCapacity];
    uint64_t mesh_len[kMeshCapacity];
    uint64_t stat_pixels;
    uint64_t mesh_count;
    uint64_t stat_splats;
    uint64_t collider_count;
    model::Model models[kModelCapacity];
    uint64_t model_count;
    uint64_t stat_triangles;
    uint64_t stat_instances;
    Skeleton skeletons[kSkeletonCapacity];
    PlayerState player;
    uint64_t tick;
    uint64_t last_frame_us;
    uint64_t label_count;
    uint64_t actor_model[kActorCapacity];
    uint64_t skeleton_count;
    uint64_t particle_count;
    uint64_t agent_cursor;
    float ui_cursor_x;
    Vec3 camera_pos;
    game::Agent agents[kAgentCapacity];
    game::Res res[kActorCapacity];
    Quat look[kActorCapacity];
    Particle particles[kParticleCapacity];
    Vec3 ang_vel[kActorCapacity];
    mesh::PackPos vertex_pos[kVertexCapacity];
    Vec3 vel[kActorCapacity];
    WorldLabel labels[kLabelCapacity];
    Quat rot[kActorCapacity];
    Vec3 pos[kActorCapacity];
    float real_time;
    mesh::PackedNor vertex_nor[kVertexCapacity];
    float sim_time;
    math::collider::Collider colliders[kColliderCapacity];
    float tick_accum_ms;
    uint32_t frame_count;
    Vec3 fly_pos;
    Vec3 look_target;
    Vec3 look_dir;
    map::Map map;
    float frame_ms_avg;
    float debug_f1;
    float ui_cursor_y;
    float debug_f0;
    float event_value[kEventKinds];
    float depth_buffer[kFramePixels];
    uint16_t framebuffer[kFramePixels];
    uint16_t cursor_image[kCursorWidth * kCursorHeight];
    uint16_t book_image[kBookSide * kBookSide];
    Inventory inv[kActorCapacity];
    game::Meta meta[kActorCapacity];
    uint16_t vertex_color[kVertexCapacity];
    uint8_t key_o_toggle;
    uint8_t key_down[kEventKinds];
    uint8_t font[kFontBytes];
    mesh::MeshType mesh_type[kMeshCapacity];
    uint8_t vertex_bone[kVertexCapacity];
    uint8_t paused;
    uint8_t asset_mode;
};
static_assert(sizeof(State) == 265194480 && alignof(State) == 8);
static_assert(offsetof(State, actor_cursor) == 0);
static_assert(offsetof(State, audio) == 8);
static_assert(offsetof(State, frame_arena) == 16);
static_assert(offsetof(State, pool) == 48);
static_assert(offsetof(State, splat_histogram) == 120);
static_assert(offsetof(State, vertex_count) == 920);
static_assert(offsetof(State, mesh_first) == 928);
static_assert(offsetof(State, mesh_len) == 4928);
static_assert(offsetof(State, stat_pixels) == 8928);
static_assert(offsetof(State, mesh_count) == 8936);
static_assert(offsetof(State, stat_splats) == 8944);
static_assert(offsetof(State, collider_count) == 8952);
static_assert(offsetof(State, models) == 8960);
static_assert(offsetof(State, model_count) == 32160);
static_assert(offsetof(State, stat_triangles) == 32168);
static_assert(offsetof(State, stat_instances) == 32176);
static_assert(offsetof(State, skeletons) == 32184);
static_assert(offsetof(State, player) == 50744);
static_assert(offsetof(State, tick) == 50768);
static_assert(offsetof(State, last_frame_us) == 50776);
static_assert(offsetof(State, label_count) == 50784);
static_assert(offsetof(State, actor_model) == 50792);
static_assert(offsetof(State, skeleton_count) == 1099368);
static_assert(offsetof(State, particle_count) == 1099376);
static_assert(offsetof(State, agent_cursor) == 1099384);
static_assert(offsetof(State, ui_cursor_x) == 1099392);
static_assert(offsetof(State, camera_pos) == 1099396);
static_assert(offsetof(State, agents) == 1099408);
static_assert(offsetof(State, res) == 2279056);
static_assert(offsetof(State, look) == 4900496);
static_assert(offsetof(State, particles) == 6997648);
static_assert(offsetof(State, ang_vel) == 7177872);
static_assert(offsetof(State, vertex_pos) == 8750736);
static_assert(offsetof(State, vel) == 20750736);
static_assert(offsetof(State, labels) == 22323600);
static_assert(offsetof(State, rot) == 22393232);
static_assert(offsetof(State, pos) == 24490384);
static_assert(offsetof(State, real_time) == 26063248);
static_assert(offsetof(State, vertex_nor) == 26063252);
static_assert(offsetof(State, sim_time) == 38063252);
static_assert(offsetof(State, colliders) == 38063256);
static_assert(offsetof(State, tick_accum_ms) == 38068888);
static_assert(offsetof(State, frame_count) == 38068892);
static_assert(offsetof(State, fly_pos) == 38068896);
static_assert(offsetof(State, look_target) == 38068908);
static_assert(offsetof(State, look_dir) == 38068920);
static_assert(offsetof(State, map) == 38068932);
static_assert(offsetof(State, frame_ms_avg) == 257565380);
static_assert(offsetof(State, debug_f1) == 257565384);
static_assert(offsetof(State, ui_cursor_y) == 257565388);
static_assert(offsetof(State, debug_f0) == 257565392);
static_assert(offsetof(State, event_value) == 257565396);
static_assert(offsetof(State, depth_buffer) == 257565472);
static_assert(offsetof(State, framebuffer) == 258487072);
static_assert(offsetof(State, cursor_image) == 258947872);
static_assert(offsetof(State, book_image) == 258948096);
static_assert(offsetof(State, inv) == 259179296);
static_assert(offsetof(State, meta) == 261800736);
static_assert(offsetof(State, vertex_color) == 262062880);
static_assert(offsetof(State, key_o_toggle) == 264062880);
static_assert(offsetof(State, key_down) == 264062881);
static_assert(offsetof(State, font) == 264062900);
static_assert(offsetof(State, mesh_type) == 264193972);
static_assert(offsetof(State, vertex_bone) == 264194472);
static_assert(offsetof(State, paused) == 265194472);
static_assert(offsetof(State, asset_mode) == 265194473);

// Default values of a fresh State (camera, clocks, cursors, frame arena over the page
// allocator). The record must come zero-filled; only the non-zero and explicitly zeroed
// defaults are written.
inline constexpr Vec3 kDefaultCameraPos{1735.5273f, 3952.2231f, 1064.9592f};
inline constexpr Vec3 kDefaultFlyPos{3793.838f, 757.84546f, 5337.2686f};
inline constexpr Vec3 kDefaultLookTarget{0.98314846f, -0.17345491f, -0.057729043f};
inline constexpr Vec3 kDefaultLookDir{0.813916f, -0.43310252f, 0.38725048f};
inline constexpr float kDefaultSimTime = 375.0f;

void writeStateDefaults(State& s);

// Real-time clock in microseconds since the epoch, 0 if it cannot be read.
uint64_t realtimeMicros();

// Gates the render statistics counters; `create` sets it to 1.
extern float stats_enabled;
