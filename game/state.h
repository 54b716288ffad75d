#pragma once
// The whole game in one flat record of fixed capacities, plus the records it holds.
// Every layout here is fixed: the state image stores several of them byte for byte.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "game/alloc.h"
#include "game/error.h"
#include "game/futex.h"
#include "game/kinds.h"
#include "game/math.h"

struct State;
struct AudioState;     // the audio layer's own record
struct RenderContext;  // built by the frame and the bake, read by the render jobs

using math::quat::Quat;

// ---- capacities ----
inline constexpr uint64_t kActorCapacity = 131072;
inline constexpr uint64_t kAgentCapacity = 16384;  // slots 0..16383 hold agent kinds
inline constexpr uint64_t kVertexCapacity = 1000000;
inline constexpr uint64_t kMeshCapacity = 500;
inline constexpr uint64_t kModelCapacity = 50;
inline constexpr uint64_t kColliderCapacity = 128;
inline constexpr uint64_t kSkeletonCapacity = 16;
inline constexpr uint64_t kBoneCount = 16;
inline constexpr uint64_t kParticleCapacity = 4096;
inline constexpr uint64_t kLabelCapacity = 1024;
inline constexpr uint64_t kFrameWidth = 640;
inline constexpr uint64_t kFrameHeight = 360;
inline constexpr uint64_t kFramePixels = kFrameWidth * kFrameHeight;
inline constexpr uint64_t kEventKinds = 19;
inline constexpr uint64_t kFontBytes = 131072;
inline constexpr uint64_t kBookSide = 340;
inline constexpr uint64_t kCursorWidth = 8;
inline constexpr uint64_t kCursorHeight = 14;
inline constexpr uint64_t kWorkerCount = 8;
inline constexpr uint64_t kSplatHistogramSize = 100;
inline constexpr uint64_t kWindowEventCapacity = 1024;
inline constexpr uint64_t kBakeActorSlot = kActorCapacity - 1;  // borrowed by the model bake

// ---- actor records ----
namespace game {

// Packed 16-bit word: flags in the low byte, the actor's Kind in the high byte.
struct Meta {
    uint16_t word;

    static constexpr uint8_t kInUse = 1 << 0;
    static constexpr uint8_t kShowColliders = 1 << 1;
    static constexpr uint8_t kRemoveMark = 1 << 2;
    static constexpr uint8_t kFreefall = 1 << 3;
    static constexpr uint8_t kAwake = 1 << 5;

    static constexpr Meta make(uint8_t flags, uint8_t kind) {
        return Meta{static_cast<uint16_t>(flags | (kind << 8))};
    }
    constexpr uint8_t flags() const { return static_cast<uint8_t>(word & 0xFF); }
    constexpr uint8_t kind() const { return static_cast<uint8_t>(word >> 8); }
    constexpr void setFlags(uint8_t f) { word = static_cast<uint16_t>((word & 0xFF00) | f); }
    constexpr void setKind(uint8_t k) { word = static_cast<uint16_t>((word & 0x00FF) | (k << 8)); }
    constexpr bool has(uint8_t flag) const { return (word & flag) != 0; }
    constexpr void set(uint8_t flag, bool on) { setFlags(on ? (flags() | flag) : (flags() & ~flag)); }
    constexpr bool inUse() const { return has(kInUse); }
};
static_assert(sizeof(Meta) == 2 && alignof(Meta) == 2);

// Packed 32-bit reference: the actor slot in the low 24 bits, the top byte written as 0.
struct ActorRef {
    uint32_t word;

    static constexpr uint32_t kIndexMask = 0x00FFFFFF;
    static constexpr uint32_t kNone = 0x00FFFFFF;

    static constexpr ActorRef to(uint64_t slot) {
        return ActorRef{static_cast<uint32_t>(slot) & kIndexMask};
    }
    static constexpr ActorRef none() { return ActorRef{kNone}; }
    constexpr uint32_t index() const { return word & kIndexMask; }
    constexpr bool isNone() const { return index() == kNone; }
};
static_assert(sizeof(ActorRef) == 4 && alignof(ActorRef) == 4);

struct Res {
    uint8_t health;  // 0 = dead
    uint8_t hurt;    // damage taken during the current tick
    float timer;
    uint8_t spare_level;
    uint8_t stamina;
    ActorRef owner;
    uint8_t spawn_mark;
};
static_assert(sizeof(Res) == 20 && alignof(Res) == 4);
static_assert(offsetof(Res, health) == 0 && offsetof(Res, hurt) == 1);
static_assert(offsetof(Res, timer) == 4 && offsetof(Res, spare_level) == 8);
static_assert(offsetof(Res, stamina) == 9 && offsetof(Res, owner) == 12);
static_assert(offsetof(Res, spawn_mark) == 16);

enum class Action : uint8_t {
    Idle = 0,
    MoveLoc = 1,
    MoveTarget = 2,
    Attack = 3,
    Reproduce = 4,
    Take = 5,
    Talk = 6,
    PlayerControlled = 7,
    Inanimate = 8,
};

struct MoveLocData {
    Vec3 target;
    float radius;       // arrival radius
    uint8_t new_target; // written 0 with each new target
};
static_assert(sizeof(MoveLocData) == 20);

// The agent's current action: the tag, then 20 bytes of action data at offset 4.
struct Activity {
    Action tag;
    union Data {
        MoveLocData move_loc;
        ActorRef talk;  // the partner of a Talk
        uint32_t words[5];
    } data;
};
static_assert(sizeof(Activity) == 24 && alignof(Activity) == 4);
static_assert(offsetof(Activity, data) == 4);

struct Agent {
    Activity activity;
    float speed;
    Quat desired_rot;
    float move_fwd;
    float move_side;
    uint8_t jump;
    uint8_t run;
    uint8_t attack;
    uint8_t use;
    uint32_t spare_word;
    float walk_phase;
    uint8_t anim_state;
    float anim_time;
};
static_assert(sizeof(Agent) == 72 && alignof(Agent) == 4);
static_assert(offsetof(Agent, speed) == 24 && offsetof(Agent, desired_rot) == 28);
static_assert(offsetof(Agent, move_fwd) == 44 && offsetof(Agent, move_side) == 48);
static_assert(offsetof(Agent, jump) == 52 && offsetof(Agent, run) == 53);
static_assert(offsetof(Agent, attack) == 54 && offsetof(Agent, use) == 55);
static_assert(offsetof(Agent, spare_word) == 56 && offsetof(Agent, walk_phase) == 60);
static_assert(offsetof(Agent, anim_state) == 64 && offsetof(Agent, anim_time) == 68);

}  // namespace game

// ---- inventory ----
struct Inventory {
    struct Stack {
        uint8_t kind;   // kEmpty: no items
        uint8_t count;  // 1..255 while the stack holds items
    };

    static constexpr uint8_t kEmpty = 0xFF;
    static constexpr uint8_t kNoSlot = 0xF;
    static constexpr uint8_t kSlotCount = 8;
    static constexpr uint8_t kMaxStack = 255;

    Stack slots[kSlotCount];
    uint16_t equip;  // hand bits 0-3, light bits 4-7, wear bits 8-11; 0xF = nothing
    uint16_t gold;

    static constexpr Inventory empty() {
        Inventory inv{};
        for (Stack& s : inv.slots) s = {kEmpty, 0};
        inv.equip = 0xFFFF;
        inv.gold = 0;
        return inv;
    }

    constexpr uint8_t hand() const { return equip & 0xF; }
    constexpr uint8_t light() const { return (equip >> 4) & 0xF; }
    constexpr uint8_t wear() const { return (equip >> 8) & 0xF; }
    constexpr void setHand(uint8_t slot) { setNibble(0, slot); }
    constexpr void setLight(uint8_t slot) { setNibble(4, slot); }
    constexpr void setWear(uint8_t slot) { setNibble(8, slot); }

    bool add(uint8_t kind);
    bool canAdd(uint8_t kind) const;
    void removeOne(uint8_t slot);
    void toggleEquip(uint8_t slot);

private:
    constexpr void setNibble(int shift, uint8_t slot) {
        equip = static_cast<uint16_t>((equip & ~(0xF << shift)) | ((slot & 0xF) << shift));
    }
};
static_assert(sizeof(Inventory) == 20 && alignof(Inventory) == 2);
static_assert(offsetof(Inventory, equip) == 16 && offsetof(Inventory, gold) == 18);

// ---- geometry tables ----
namespace mesh {
enum class MeshType : uint8_t { Triangles = 0, Points = 1 };
struct PackPos {
    Vec3 pos;
};
struct PackedNor {
    Vec3 nor;
};
static_assert(sizeof(MeshType) == 1);
static_assert(sizeof(PackPos) == 12 && alignof(PackPos) == 4);
static_assert(sizeof(PackedNor) == 12 && alignof(PackedNor) == 4);
}  // namespace mesh

namespace math::collider {
struct Capsule {
    Vec3 a;
    Vec3 b;
    float radius;
};
// Room for a larger shape than the capsule; a capsule uses the first 28 bytes.
union Shape {
    Capsule capsule;
    float raw[10];
};
struct Collider {
    static constexpr uint8_t kCapsule = 0;
    uint8_t tag;
    Shape shape;
};
static_assert(sizeof(Collider) == 44 && alignof(Collider) == 4);
static_assert(offsetof(Collider, shape) == 4);
}  // namespace math::collider

namespace model {
struct Model {
    char name[32];
    uint64_t lods[8];
    uint64_t lod_count;
    float lod_bias;
    uint64_t resolution;
    uint8_t flag;
    uint64_t colliders[8];
    uint64_t collider_count;
    float radius;
    Vec3 aabb_min;
    Vec3 aabb_max;
    Vec3 bones[16];
    uint64_t bone_count;
    float mass;
    float inv_mass;
    Vec3 inertia;
    Vec3 inv_inertia;
};
static_assert(sizeof(Model) == 464 && alignof(Model) == 8);
static_assert(offsetof(Model, lods) == 32 && offsetof(Model, lod_count) == 96);
static_assert(offsetof(Model, lod_bias) == 104 && offsetof(Model, resolution) == 112);
static_assert(offsetof(Model, flag) == 120 && offsetof(Model, colliders) == 128);
static_assert(offsetof(Model, collider_count) == 192 && offsetof(Model, radius) == 200);
static_assert(offsetof(Model, aabb_min) == 204 && offsetof(Model, aabb_max) == 216);
static_assert(offsetof(Model, bones) == 228 && offsetof(Model, bone_count) == 424);
static_assert(offsetof(Model, mass) == 432 && offsetof(Model, inv_mass) == 436);
static_assert(offsetof(Model, inertia) == 440 && offsetof(Model, inv_inertia) == 452);
}  // namespace model

// ---- terrain ----
namespace map {

// N x N elements, row-major: column c (along x), row r (along z) is element r * N + c.
template <uint64_t N, class T>
struct Texture {
    static constexpr uint64_t kSide = N;
    T data[N * N];

    T& at(uint64_t c, uint64_t r) { return data[r * N + c]; }
    const T& at(uint64_t c, uint64_t r) const { return data[r * N + c]; }
};

struct ChunkMeta {
    float center_x;
    float center_y;
    float center_z;
    float detail;
    float radius;
};
static_assert(sizeof(ChunkMeta) == 20 && alignof(ChunkMeta) == 4);

using Octahedral = uint8_t[2];  // normal: x byte, then z byte

struct Map {
    Texture<4096, float> height;
    Texture<4096, Octahedral> normal;
    Texture<4096, uint16_t> color;
    Texture<4096, float> shadow;
    Texture<4096, uint8_t> grass;
    Texture<64, float> fbm;
    Texture<512, float> ao;
    Texture<128, ChunkMeta> chunks;
};
static_assert(sizeof(Map) == 219496448 && alignof(Map) == 4);
static_assert(offsetof(Map, normal) == 0x4000000 && offsetof(Map, color) == 0x6000000);
static_assert(offsetof(Map, shadow) == 0x8000000 && offsetof(Map, grass) == 0xC000000);
static_assert(offsetof(Map, fbm) == 0xD000000 && offsetof(Map, ao) == 0xD004000);
static_assert(offsetof(Map, chunks) == 0xD104000);

}  // namespace map

// ---- input of one frame ----
namespace window {
struct Event {
    uint8_t kind;
    uint8_t pressed;
    uint16_t spare;
    float a;
    float b;
};
static_assert(sizeof(Event) == 12 && alignof(Event) == 4);

struct WindowBuffer {
    uint64_t count;
    Event items[kWindowEventCapacity];
};
static_assert(sizeof(WindowBuffer) == 12296 && alignof(WindowBuffer) == 8);
}  // namespace window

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

// ---- worker pool ----

// (index << 8) | kind: kind 0 an actor slot, any other kind a terrain chunk.
using JobItem = uint32_t;
inline constexpr JobItem kJobItemLimit = 1u << 25;
constexpr JobItem makeJobItem(uint64_t index, uint8_t kind) {
    return static_cast<JobItem>((index << 8) | kind);
}

struct Job {
    static constexpr uint8_t kRun = 1;
    RenderContext* context;
    const JobItem* items;
    uint64_t count;
    uint8_t tag;  // low two bits 1: run the items; anything else stops the worker
};
static_assert(sizeof(Job) == 32 && alignof(Job) == 8);

struct WorkerPool {
    struct JobStack {
        Job* storage;
        uint64_t len;
        uint64_t capacity;
    };
    static constexpr uint32_t kEventUnset = 0;
    static constexpr uint32_t kEventSleeping = 1;
    static constexpr uint32_t kEventSet = 2;

    JobStack jobs;
    std::atomic<uint64_t> awake;
    FutexMutex mutex;
    std::atomic<uint32_t> events[kWorkerCount];

    void init();
    Status startWorker(State* state, uint64_t id);
    Status push(const Job& job);
    void wakeAll();
    void waitIdle();
};
static_assert(sizeof(WorkerPool) == 72 && alignof(WorkerPool) == 8);
static_assert(offsetof(WorkerPool, awake) == 24 && offsetof(WorkerPool, mutex) == 32);
static_assert(offsetof(WorkerPool, events) == 36);

// Start record of one worker thread, owned by the thread.
struct WorkerStart {
    uint64_t id;
    std::atomic<uint32_t>* event;
    State* state;
};
static_assert(sizeof(WorkerStart) == 24 && alignof(WorkerStart) == 8);

void* workerMain(void* start);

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
