// The kept tick against the plain tick, its oracle, over the generated world: every agent
// moving (the men sent wandering too), the player walking, running, jumping and shooting
// arrows and fireballs, fireballs bursting by trees, trees felled by explosions and by outside
// writes, bodies asleep on bodies that go (picked up, removed, walking off, dying) or are knocked
// away from under them (an arrow, a blast), and between ticks a pickup, two mode switches, a
// State restored from an image and writes of a test (a tree moved, a hurt byte set). After every
// tick the State (all of it but
// the worker pool's record, which only the workers' hand-over uses), the two random generators
// and the sound calls are the same byte for byte. One State: each tick is run plainly from a
// snapshot of what a tick writes, its result kept, the snapshot restored, then run kept.
// The kept path's check runs on the game's workers, so this binary runs apart and under
// ThreadSanitizer too.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/state_image.h"
#include "game/audio_state.h"
#include "game/kinds.h"
#include "game/log.h"
#include "sim/aim.h"
#include "sim/deaths.h"
#include "sim/player.h"
#include "sim/tick.h"
#include "sim/tick_ahead.h"
#include "tests/sim/text_fixture.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/quiet_game.h"
#include "world/create.h"
#include "world/population.h"
#include "world/state_image_reader.h"
#include "world/terrain.h"

namespace {

constexpr int kTicks = 150;

// The parts of the State a tick may write: all but the terrain map, and the worker pool's
// record left out (the kept path's workers hand their tasks over through it).
struct Region {
    size_t from, to;
};
constexpr Region kRegions[] = {
    {0, offsetof(State, pool)},
    {offsetof(State, pool) + sizeof(WorkerPool), offsetof(State, map)},
    {offsetof(State, frame_ms_avg), sizeof(State)},
};

struct Copy {
    std::vector<uint8_t> bytes;
    uint8_t audio[sizeof(AudioState)];
    audio::FakeBackend fake;
};

// The actor arrays by name, to say where two States first differ.
struct Field {
    const char* name;
    size_t offset, size, element;
};
#define QM_FIELD(f) \
    Field { #f, offsetof(State, f), sizeof(State::f), sizeof(State::f[0]) }
const Field kFields[] = {QM_FIELD(meta), QM_FIELD(pos),         QM_FIELD(rot),       QM_FIELD(look),
                         QM_FIELD(vel),  QM_FIELD(ang_vel),     QM_FIELD(res),       QM_FIELD(agents),
                         QM_FIELD(inv),  QM_FIELD(actor_model), QM_FIELD(particles), QM_FIELD(skeletons)};
#undef QM_FIELD

std::string where(size_t offset) {
    for (const Field& f : kFields)
        if (offset >= f.offset && offset < f.offset + f.size)
            return std::string(f.name) + "[" + std::to_string((offset - f.offset) / f.element) + "]";
    return "byte " + std::to_string(offset);
}

// The map does not start on an 8-byte boundary of the State, so words are read by copy.
uint64_t mapHash(const State& s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&s.map);
    uint64_t h = 0;
    for (size_t k = 0; k < sizeof(s.map) / 8; ++k) {
        uint64_t word;
        std::memcpy(&word, bytes + 8 * k, sizeof word);
        h = (h ^ word) * 0x100000001B3ull;
    }
    return h;
}

struct Paths {
    State& s;
    audio::FakeBackend& fake;
    Copy start, plain;

    void save(Copy& c) {
        c.bytes.resize(0);
        const auto* base = reinterpret_cast<const uint8_t*>(&s);
        for (const Region& r : kRegions) c.bytes.insert(c.bytes.end(), base + r.from, base + r.to);
        std::memcpy(c.audio, static_cast<const void*>(s.audio), sizeof(AudioState));
        c.fake = fake;
    }
    void restore(const Copy& c) {
        auto* base = reinterpret_cast<uint8_t*>(&s);
        size_t at = 0;
        for (const Region& r : kRegions) {
            std::memcpy(base + r.from, c.bytes.data() + at, r.to - r.from);
            at += r.to - r.from;
        }
        std::memcpy(static_cast<void*>(s.audio), c.audio, sizeof(AudioState));
        fake = c.fake;
    }
    // The first difference between the State now and the plain result, or "".
    std::string firstDifference() {
        const auto* base = reinterpret_cast<const uint8_t*>(&s);
        size_t at = 0;
        for (const Region& r : kRegions) {
            const uint8_t* want = plain.bytes.data() + at;
            if (std::memcmp(base + r.from, want, r.to - r.from) != 0)
                for (size_t k = 0; k < r.to - r.from; ++k)
                    if (base[r.from + k] != want[k]) return where(r.from + k);
            at += r.to - r.from;
        }
        return "";
    }
    bool sameSounds() const {
        if (fake.call_count != plain.fake.call_count) return false;
        return std::memcmp(fake.calls, plain.fake.calls, sizeof(audio::Call) * fake.call_count) == 0;
    }

    // One tick both ways, each over the frame arena as `over(arena allocator)` gives it to the
    // tick; the kept result stays, the plain tick's result in `plain_result`.
    template <class Over>
    void tick(int k, Over&& over) {
        save(start);
        s.frame_arena.reset();
        plain_result = simulationTick(s, over(s.frame_arena.allocator()), TickPath::Plain);
        const TickGenerators want_gens = lastTickGenerators;
        save(plain);
        restore(start);
        s.frame_arena.reset();
        const Status got = simulationTick(s, over(s.frame_arena.allocator()), TickPath::Kept);
        ASSERT_EQ(got.has_value(), plain_result.has_value()) << "tick " << k;
        if (!got) {
            ASSERT_EQ(got.error(), plain_result.error()) << "tick " << k;
        }
        const std::string diff = firstDifference();
        ASSERT_EQ(diff, "") << "tick " << k;
        EXPECT_EQ(std::memcmp(&lastTickGenerators, &want_gens, sizeof want_gens), 0) << "tick " << k;
        ASSERT_TRUE(sameSounds()) << "tick " << k;
    }
    void tick(int k) {
        tick(k, [](Allocator arena) { return arena; });
    }
    Status plain_result{};
};

// The game made once for this binary: its sounds go to a fake backend, its log to /dev/null,
// and the frame arena holds every tick's blocks from the start, so neither way of ticking maps a
// buffer of its own (whose address would differ).
struct World {
    State* s;
    audio::FakeBackend fake;
};

bool worldMade = false;

World& world() {
    static World* w = [] {
        worldMade = true;
        auto* made = new World{createQuietGame(), {}};
        if (made->s == nullptr) return made;
        Result<AudioState*> audio = startAudio(made->fake.backend());
        if (!audio) made->s = nullptr;
        if (made->s == nullptr) return made;
        made->s->audio = *audio;
        if (made->s->frame_arena.allocator().alloc(size_t{64} << 20, 64) == nullptr) made->s = nullptr;
        return made;
    }();
    return *w;
}

// Sends the log to /dev/null while it lives.
struct QuietLog {
    FILE* devnull = std::fopen("/dev/null", "w");
    QuietLog() {
        if (devnull != nullptr) gameLog.setOutputFd(fileno(devnull));
    }
    ~QuietLog() {
        gameLog.setOutputFd(1);
        if (devnull != nullptr) std::fclose(devnull);
    }
};

uint64_t nearestOfKind(const State& s, Kind kind, Vec3 at, uint64_t skip_first) {
    std::vector<std::pair<float, uint64_t>> found;
    for (uint64_t i = 0; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse() || s.meta[i].kind() != kind || s.res[i].health == 0) continue;
        const Vec3 d = s.pos[i] - at;
        found.push_back({dot(d, d), i});
    }
    std::sort(found.begin(), found.end());
    return found.size() > skip_first ? found[skip_first].second : kActorCapacity;
}

// Every man wanders toward a point a little way off, so men walk, turn and arrive too.
void sendMenWandering(State& s) {
    for (uint64_t i = 0; i < kAgentCapacity; ++i) {
        if (!s.meta[i].inUse() || s.meta[i].kind() != Man) continue;
        game::Agent& a = s.agents[i];
        a.activity.tag = game::Action::MoveLoc;
        a.activity.data.move_loc = {s.pos[i] + Vec3{12.0f + static_cast<float>(i % 7), 0.0f, 9.0f}, 10.0f, 0};
        a.speed = 1.0f;
    }
}

// A fireball just above each of the trees nearest the player, the trees weakened, so the bursts
// fell some of them within the pass that runs the explosion and some on the tick after.
void fireballsAtTrees(State& s) {
    const Vec3 at = s.pos[s.player.actor];
    for (uint64_t n = 0; n < 6; ++n) {
        const uint64_t tree = nearestOfKind(s, Tree, at, n);
        ASSERT_LT(tree, kActorCapacity);
        s.res[tree].health = 10;
        spawnBody(s, {Fireball,
                      population::findModel(s, "ball"),
                      s.pos[tree] + Vec3{0.3f, 1.2f, 0.0f},
                      {},
                      math::quat::kIdentity,
                      true});
    }
}

// An explosion spawned into a slot below a weakened tree's (one freed by a felled tree), so
// that the tree dies in the very pass that runs the explosion. Returns the tree.
uint64_t explosionBelowTree(State& s, uint64_t free_slot) {
    uint64_t tree = kActorCapacity;
    for (uint64_t n = 12; n < 40 && tree == kActorCapacity; ++n) {
        const uint64_t t = nearestOfKind(s, Tree, s.pos[s.player.actor], n);
        if (t < kActorCapacity && t > free_slot) tree = t;
    }
    if (tree == kActorCapacity) return tree;
    s.res[tree].health = 10;
    s.actor_cursor = free_slot - 1;
    const auto e = spawnBody(s, {Explosion,
                                 population::findModel(s, "ball"),
                                 s.pos[tree] + Vec3{0.5f, 1.0f, 0.0f},
                                 {},
                                 math::quat::kIdentity,
                                 false});
    EXPECT_EQ(e, std::optional<uint64_t>{free_slot});
    return tree;
}

// A man pressed against a standing tree with a piece of wood in the same spot: he meets a
// static and a moving body in one cell, and their order in the cell's list is the order in
// which his contacts are resolved.
void manBetweenTreeAndWood(State& s) {
    const uint64_t tree = nearestOfKind(s, Tree, s.pos[s.player.actor], 45);
    const uint64_t man = nearestOfKind(s, Man, s.pos[tree], 0);
    ASSERT_LT(man, kActorCapacity);
    const Vec3 spot = s.pos[tree] + Vec3{0.6f, 0.75f, 0.3f};
    s.pos[man] = spot;
    s.vel[man] = Vec3{-3.0f, 0.0f, -1.5f};  // into the tree, so the order of his two impulses shows
    spawnBody(
        s,
        {Wood, population::findModel(s, "wood"), spot + Vec3{0.0f, -0.2f, 0.0f}, {}, math::quat::kIdentity, true});
}

// A tree moved by a test from far away to right before the walking player: the kept grid must
// find it in its new cell.
void treeBeforePlayer(State& s) {
    const Vec3 at = s.pos[s.player.actor];
    uint64_t far = kActorCapacity;
    for (uint64_t n = 0; n < 200 && far == kActorCapacity; ++n) {
        const uint64_t t = nearestOfKind(s, Tree, at, n);
        const Vec3 d = s.pos[t] - at;
        if (d.x * d.x + d.z * d.z > 80.0f * 80.0f) far = t;
    }
    ASSERT_LT(far, kActorCapacity);
    s.pos[far] = at + Vec3{0.8f, -0.75f, 0.4f};  // the player stands 0.75 above the ground
}

// A test writes an explosion or a tree into a bee's slot (from `from` on), beside the next bee
// far from the camera: the steps the workers computed ahead for that bee no longer hold once
// the blast has pushed it, or once the felled tree is gone.
void staticBeforeBee(State& s, Kind kind, uint8_t health, uint64_t from) {
    uint64_t bee = from;
    while (bee < kAgentCapacity &&
           !(s.meta[bee].kind() == Bee && s.meta[bee - 1].kind() == Bee && s.res[bee].health != 0 &&
             dot(s.pos[bee] - s.camera_pos, s.pos[bee] - s.camera_pos) > 1e4f))
        ++bee;
    ASSERT_LT(bee, kAgentCapacity);
    const uint64_t e = bee - 1;
    s.meta[e] = game::Meta::make(game::Meta::kInUse | game::Meta::kAwake, kind);
    s.res[e].timer = 1.0f;
    s.res[e].health = health;
    s.pos[e] = s.pos[bee] + (kind == Tree ? Vec3{0.0f, -1.0f, 0.0f} : Vec3{0.4f, 0.3f, 0.0f});
    s.actor_model[e] =
        kind == Tree ? s.actor_model[nearestOfKind(s, Tree, s.pos[bee], 0)] : population::findModel(s, "ball");
}

// A felled tree just across a cell border from a bee far from the camera: the tree's own visit
// removes it, and the bee, listed in the next cell, must not keep the step computed ahead that met
// the tree.
void felledTreeAcrossBorder(State& s, uint64_t from) {
    staticBeforeBee(s, Tree, 0, from);
    if (testing::Test::HasFatalFailure()) return;
    uint64_t bee = from - 1;
    while (s.meta[bee].kind() != Tree || s.res[bee].health != 0) ++bee;
    const uint64_t tree = bee++;
    const float border = std::floor(s.pos[bee].x / 16.0f) * 16.0f + 16.0f;
    s.pos[bee].x = border - 0.1f;
    s.pos[tree].x = border + 0.1f;
    EXPECT_EQ(gridAxis(s.pos[tree].x), gridAxis(s.pos[bee].x) + 1) << "the next cell column";
}

// A heap of sleeping wood in one band of cell columns around a bee far from the camera, and three
// men walking into it: more slots than the band's room in the kept grid, so the band's lists are
// merged on the main thread, and the agents whose steps read that band are stepped in order.
void woodHeapBesideBee(State& s) {
    const uint64_t bee = nearestOfKind(s, Bee, s.camera_pos + Vec3{600.0f, 0.0f, 0.0f}, 0);
    ASSERT_LT(bee, kActorCapacity);
    const float band_x = std::floor(s.pos[bee].x / 128.0f) * 128.0f + 40.0f;
    const uint64_t model = population::findModel(s, "wood");
    for (uint64_t n = 0; n < 1000; ++n) {
        const Vec3 at{band_x + static_cast<float>(n % 20), 0.0f,
                      s.pos[bee].z - 25.0f + static_cast<float>(n / 20)};
        const auto wood = spawnBody(s, {Wood,
                                        model,
                                        at + Vec3{0.0f, terrain::heightAt(s, at.x, at.z), 0.0f},
                                        {},
                                        math::quat::kIdentity,
                                        false});
        ASSERT_TRUE(wood.has_value());
        s.meta[*wood].set(game::Meta::kAwake, false);
    }
    const Vec3 centre{band_x + 10.0f, 0.0f, s.pos[bee].z};
    uint64_t men[3];
    for (uint64_t n = 0; n < 3; ++n) men[n] = nearestOfKind(s, Man, centre, n);
    for (uint64_t n = 0; n < 3; ++n) {
        ASSERT_LT(men[n], kActorCapacity);
        const Vec3 at = centre + Vec3{5.0f * static_cast<float>(n) - 5.0f, 0.0f, 0.0f};
        s.pos[men[n]] = at + Vec3{0.0f, terrain::heightAt(s, at.x, at.z) + 1.0f, 0.0f};
        s.vel[men[n]] = Vec3{1.5f, 0.0f, 0.5f};
    }
}

// A body of `kind` spawned at `at` on the ground, turned about y, falling `drop` above it or, with
// a drop of 0, lying there asleep.
uint64_t bodyAt(State& s, Kind kind, const char* model, Vec3 at, float yaw, float drop) {
    const Vec3 p{at.x, terrain::heightAt(s, at.x, at.z) + 0.3f + drop, at.z};
    const auto slot = spawnBody(
        s, {kind, population::findModel(s, model), p, {}, {std::cos(yaw), 0.0f, std::sin(yaw), 0.0f}, true});
    EXPECT_TRUE(slot.has_value());
    if (drop == 0.0f) s.meta[*slot].set(game::Meta::kAwake, false);
    return slot.value_or(0);
}

// A man of an agent slot made a body: dead and lying across x at `at`, falling `drop` above the
// ground or asleep on it.
void corpseAt(State& s, uint64_t man, Vec3 at, float drop) {
    s.pos[man] = Vec3{at.x, terrain::heightAt(s, at.x, at.z) + 0.3f + drop, at.z};
    s.rot[man] =
        math::quat::mul(Quat{0.70710678f, 0.0f, 0.70710678f, 0.0f}, Quat{0.70710678f, 0.70710678f, 0.0f, 0.0f});
    s.vel[man] = {};
    s.ang_vel[man] = {};
    s.res[man].health = 0;
    s.meta[man].set(game::Meta::kFreefall, true);
    s.meta[man].set(game::Meta::kAwake, drop != 0.0f);
}

// A man far from the camera, walking toward -z, and the men of lower slots nearest him.
struct Walker {
    uint64_t man;
    std::vector<uint64_t> lower;
};

Walker walkerAt(State& s, Vec3 near, uint64_t lower_count) {
    Walker w{nearestOfKind(s, Man, near, 0), {}};
    EXPECT_LT(w.man, kActorCapacity);
    for (uint64_t n = 1; w.lower.size() < lower_count && n < 400; ++n)
        if (const uint64_t m = nearestOfKind(s, Man, s.pos[w.man], n); m < w.man) w.lower.push_back(m);
    EXPECT_EQ(w.lower.size(), lower_count);
    game::Agent& a = s.agents[w.man];
    a.activity.tag = game::Action::Idle;
    a.move_fwd = 1.0f;
    a.desired_rot = math::quat::kIdentity;
    s.rot[w.man] = math::quat::kIdentity;
    s.vel[w.man] = {};
    return w;
}

// Far from the camera, bodies fall onto bodies that sleep in lower slots (wood on wood, a torch
// on pants, a dead man on a dead man), and two men walk into corpses that sleep in lower slots
// across their way, touching them from the first tick: the walkers' steps computed ahead meet
// the sleepers as they lie when the tick begins. An explosion in a slot below the first walker's
// wakes his corpse and a piece of wood beside it in the pass, before his visit, so the step
// computed ahead for him no longer holds; the second walker's does.
void fallsOntoSleepers(State& s) {
    const Walker first = walkerAt(s, s.camera_pos + Vec3{-600.0f, 0.0f, 300.0f}, 4);
    const Walker second = walkerAt(s, s.camera_pos + Vec3{300.0f, 0.0f, -600.0f}, 1);
    ASSERT_EQ(first.lower.size(), 4u);
    ASSERT_EQ(second.lower.size(), 1u);
    ASSERT_EQ(std::count(first.lower.begin(), first.lower.end(), second.lower[0]), 0);
    ASSERT_NE(first.man, second.man);
    const Vec3 at = s.pos[first.man];
    corpseAt(s, first.lower[0], at + Vec3{0.0f, 0.0f, -0.6f}, 0.0f);
    corpseAt(s, second.lower[0], s.pos[second.man] + Vec3{0.0f, 0.0f, -0.6f}, 0.0f);
    const uint64_t below = std::min(first.lower[1], first.lower[2]),
                   above = std::max(first.lower[1], first.lower[2]);
    corpseAt(s, below, at + Vec3{-6.0f, 0.0f, -3.0f}, 0.0f);
    corpseAt(s, above, at + Vec3{-6.0f, 0.0f, -3.0f}, 1.5f);
    for (float side : {-4.0f, 5.0f}) {
        const uint64_t wood = bodyAt(s, Wood, "wood", at + Vec3{side, 0.0f, 3.0f}, 0.2f, 0.0f);
        EXPECT_LT(wood, bodyAt(s, Wood, "wood", at + Vec3{side, 0.0f, 3.0f}, 1.7f, 1.2f));
    }
    const uint64_t pants = bodyAt(s, Pants, "pants", at + Vec3{-2.0f, 0.0f, 5.0f}, 0.0f, 0.0f);
    EXPECT_LT(pants, bodyAt(s, Torch, "torch", at + Vec3{-2.0f, 0.0f, 5.0f}, 1.1f, 1.2f));
    const Vec3 corpse = s.pos[first.lower[0]];
    bodyAt(s, Wood, "wood", corpse + Vec3{1.5f, 0.0f, 0.0f}, 0.3f, 0.0f);
    const uint64_t blast = first.lower[3];
    s.meta[blast] = game::Meta::make(game::Meta::kInUse | game::Meta::kAwake, Explosion);
    s.res[blast].timer = 1.0f;
    s.res[blast].health = 100;
    s.pos[blast] = corpse + Vec3{0.8f, 0.2f, 0.0f};
    s.actor_model[blast] = population::findModel(s, "ball");
}

// A body of `kind` asleep on the ground at `at` (its middle `lift` above the ground), turned by
// `rot`.
uint64_t asleepAt(State& s, Kind kind, const char* model, Vec3 at, float lift, Quat rot) {
    const Vec3 p{at.x, terrain::heightAt(s, at.x, at.z) + lift, at.z};
    const auto slot = spawnBody(s, {kind, population::findModel(s, model), p, {}, rot, true});
    EXPECT_TRUE(slot.has_value());
    if (slot) s.meta[*slot].set(game::Meta::kAwake, false);
    return slot.value_or(0);
}

// Bodies asleep on bodies that are about to go, far from the camera, where the agents around are
// stepped ahead on the workers: a piece of wood across another, pants on a torch, and a piece of
// wood on the head of each of two standing men.
struct HeldBodies {
    uint64_t lower_wood, torch, walker, dying;
    uint64_t held[4];  // what lies on each
};

HeldBodies bodiesOnBodies(State& s) {
    const Quat across{0.70710678f, 0.0f, 0.70710678f, 0.0f};  // a quarter turn about y
    const Quat laid{0.70710678f, 0.70710678f, 0.0f, 0.0f};    // upright bodies laid along z
    const Walker w = walkerAt(s, s.camera_pos + Vec3{-450.0f, 0.0f, -500.0f}, 1);
    HeldBodies h{};
    h.walker = w.man;
    h.dying = w.lower[0];
    const Vec3 at = s.pos[h.walker];
    h.lower_wood = asleepAt(s, Wood, "wood", at + Vec3{3.0f, 0.0f, 0.0f}, 0.09f, math::quat::kIdentity);
    h.held[0] = asleepAt(s, Wood, "wood", at + Vec3{3.0f, 0.0f, 0.0f}, 0.0f, across);
    s.pos[h.held[0]].y = s.pos[h.lower_wood].y + 0.18f;
    h.torch = asleepAt(s, Torch, "torch", at + Vec3{-3.0f, 0.0f, 0.0f}, 0.04f, laid);
    h.held[1] = asleepAt(s, Pants, "pants", at + Vec3{-3.0f, 0.0f, 0.2f}, 0.0f,
                         Quat{0.70710678f, 0.0f, 0.0f, 0.70710678f});
    s.pos[h.held[1]].y = s.pos[h.torch].y + 0.24f;
    s.pos[h.dying] = at + Vec3{0.0f, 0.0f, 6.0f};
    s.agents[h.dying].activity.tag = game::Action::Idle;
    s.agents[h.dying].move_fwd = 0.0f;
    s.agents[h.walker].move_fwd = 0.0f;
    const uint64_t men[] = {h.walker, h.dying};
    for (uint64_t n = 0; n < 2; ++n) {
        const uint64_t man = men[n];
        s.pos[man].y = terrain::heightAt(s, s.pos[man].x, s.pos[man].z) + 0.75f;
        s.vel[man] = {};
        h.held[2 + n] = asleepAt(s, Wood, "wood", s.pos[man], 0.0f, math::quat::kIdentity);
        s.pos[h.held[2 + n]].y = s.pos[man].y + 0.85f + 0.09f;
    }
    return h;
}

// The player picks up the lower wood, the torch's health runs out, the first man walks off and the
// second dies.
void takeAwayWhatHolds(State& s, const HeldBodies& h) {
    TestPicture pic{640, 360, 0};
    pic.ctx.state = &s;
    pic.ctx.camera = s.camera_pos;
    FrameTargets targets = FrameTargets::none();
    targets.aimed = h.lower_wood;
    targets.has_aimed = true;
    s.agents[s.player.actor].use = 1;
    aimedLabelAndUse(s, pic.ctx, targets);
    EXPECT_FALSE(s.meta[h.lower_wood].inUse()) << "picked up";
    s.res[h.torch].health = 0;
    s.agents[h.walker].move_fwd = 1.0f;
    s.res[h.dying].health = 0;
}

// Far from the camera, a piece of wood asleep across another, the lower one struck along its
// length by an arrow flying at 30 units/s, and pants asleep across the feet of a corpse
// whose head a blast reaches and the pants not: each support is thrown from under its load.
struct KnockedSupports {
    uint64_t loads[2];
};

KnockedSupports supportsKnockedAway(State& s) {
    const Quat across{0.70710678f, 0.0f, 0.70710678f, 0.0f};  // a quarter turn about y
    const Vec3 at = s.camera_pos + Vec3{250.0f, 0.0f, -450.0f};
    KnockedSupports k{};
    const uint64_t wood = asleepAt(s, Wood, "wood", at, 0.09f, math::quat::kIdentity);
    k.loads[0] = asleepAt(s, Wood, "wood", at, 0.0f, across);
    s.pos[k.loads[0]].y = s.pos[wood].y + 0.17f;
    // From 1.5 away, above the ground there, at the wood's middle.
    Vec3 from = s.pos[wood] - Vec3{1.5f, 0.0f, 0.0f};
    from.y = std::fmax(from.y, terrain::heightAt(s, from.x, from.z) + 0.1f);
    const Vec3 along = normalize(s.pos[wood] - from);
    const auto arrow = spawnBody(s, {Arrow, population::findModel(s, "arrow"), from, along * 30.0f,
                                     lookRotation(along, {0.0f, 1.0f, 0.0f}), true});
    EXPECT_TRUE(arrow.has_value());

    const uint64_t man = nearestOfKind(s, Man, at + Vec3{8.0f, 0.0f, 0.0f}, 0);
    corpseAt(s, man, at + Vec3{8.0f, 0.0f, 0.0f}, 0.0f);
    const Vec3 feet = s.pos[man] + Vec3{0.7f, 0.0f, 0.0f};
    k.loads[1] = asleepAt(s, Pants, "pants", feet, 0.0f, Quat{0.70710678f, 0.0f, 0.0f, 0.70710678f});
    s.pos[k.loads[1]].y = s.pos[man].y + 0.3f;
    const uint64_t blast = nearestOfKind(s, Man, at + Vec3{8.0f, 0.0f, 0.0f}, 1);
    s.meta[blast] = game::Meta::make(game::Meta::kInUse | game::Meta::kAwake, Explosion);
    s.res[blast].timer = 1.0f;
    s.res[blast].health = 100;
    s.pos[blast] = s.pos[man] - Vec3{1.6f, 0.0f, 0.0f};
    s.actor_model[blast] = population::findModel(s, "ball");
    EXPECT_GT(length(s.pos[blast] - s.pos[k.loads[1]]), 2.25f) << "the blast does not reach the pants";
    return k;
}

void pickUpNearestWood(State& s) {
    const uint64_t wood = nearestOfKind(s, Wood, s.pos[s.player.actor], 0);
    ASSERT_LT(wood, kActorCapacity) << "felled trees left wood";
    TestPicture pic{640, 360, 0};
    pic.ctx.state = &s;
    pic.ctx.camera = s.camera_pos;
    FrameTargets targets = FrameTargets::none();
    targets.aimed = wood;
    targets.has_aimed = true;
    s.agents[s.player.actor].use = 1;
    aimedLabelAndUse(s, pic.ctx, targets);
    EXPECT_FALSE(s.meta[wood].inUse()) << "picked up";
}

void playerInputs(State& s, int k) {
    if (!s.player.active) return;
    game::Agent& p = s.agents[s.player.actor];
    p.move_fwd = 1.0f;
    p.run = (k / 40) % 2;
    if (k % 50 == 25) p.jump = 1;
    if (k % 15 == 5) {
        Inventory& inv = s.inv[s.player.actor];
        const Kind want = (k / 15) % 2 == 0 ? Staff : Arrow;
        for (uint8_t b = 0; b < Inventory::kSlotCount; ++b)
            if (inv.slots[b].kind == want && inv.slots[b].count > 0) inv.setHand(b);
        p.attack = 1;
    }
}

TEST(TickPaths, KeptTickEqualsPlainTickAfterEveryTick) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    ASSERT_NE(world().s, nullptr);
    State& s = *world().s;
    audio::FakeBackend& fake = world().fake;
    const QuietLog quiet;

    s.camera_pos = s.fly_pos;
    s.look_target = normalize(Vec3{s.look_target.x, -0.35f, s.look_target.z});
    switchPlayerMode(s);
    sendMenWandering(s);
    s.frame_arena.reset();
    const uint64_t map_before = mapHash(s);
    auto image = std::make_unique<uint8_t[]>(image::kImageBytes);
    Paths paths{s, fake, {}, {}};
    uint64_t felled[3] = {};
    uint64_t doomed = kActorCapacity;
    HeldBodies held{};
    KnockedSupports knocked{};
    bool walker_ahead = false, woke[4] = {}, knocked_woke[2] = {};
    for (int k = 0; k < kTicks; ++k) {
        playerInputs(s, k);
        if (k == 10)
            for (uint64_t n = 0; n < 3; ++n) {
                felled[n] = nearestOfKind(s, Tree, s.pos[s.player.actor], n + 8);
                s.res[felled[n]].health = 0;
            }
        if (k == 20) fireballsAtTrees(s);
        if (k == 25) doomed = explosionBelowTree(s, *std::min_element(felled, felled + 3));
        if (k == 30) manBetweenTreeAndWood(s);
        if (k == 35) staticBeforeBee(s, Explosion, 100, 1);
        // A felled tree, removed by its own visit: the bee after it no longer meets it.
        if (k == 36) staticBeforeBee(s, Tree, 0, 500);
        if (k == 38) felledTreeAcrossBorder(s, 2000);
        if (k == 40) image::composeImage(s, image.get());
        if (k == 50 || k == 70) pickUpNearestWood(s);
        if (k == 60 || k == 64) switchPlayerMode(s);
        if (k == 55) image::restoreImage(image.get(), s);
        if (k == 105) woodHeapBesideBee(s);
        if (k == 80) fallsOntoSleepers(s);
        if (k == 110) held = bodiesOnBodies(s);
        if (k == 125) takeAwayWhatHolds(s, held);
        if (k == 130) knocked = supportsKnockedAway(s);
        if (k == 100) {
            treeBeforePlayer(s);
            s.res[nearestOfKind(s, Tree, s.pos[s.player.actor], 3)].hurt = 7;
        }
        fake.endOneShots();
        paths.tick(k);
        if (HasFatalFailure()) break;
        if (k >= 125 && k < 135) {
            walker_ahead = walker_ahead || bodyAhead(held.walker);
            for (uint64_t n = 0; n < 4; ++n) woke[n] = woke[n] || s.meta[held.held[n]].has(game::Meta::kAwake);
        }
        if (k >= 130 && k < 140)
            for (uint64_t n = 0; n < 2; ++n)
                knocked_woke[n] = knocked_woke[n] || s.meta[knocked.loads[n]].has(game::Meta::kAwake);
        if (k == 25) {
            ASSERT_LT(doomed, kActorCapacity);
            EXPECT_FALSE(s.meta[doomed].inUse()) << "the tree fell in the explosion's own pass";
        }
    }
    EXPECT_EQ(mapHash(s), map_before) << "no tick writes the terrain";
    EXPECT_TRUE(walker_ahead) << "the man who walks off is stepped ahead";
    for (uint64_t n = 0; n < 4; ++n) EXPECT_TRUE(woke[n]) << "what lay on a body that went wakes: " << n;
    for (uint64_t n = 0; n < 2; ++n) EXPECT_TRUE(knocked_woke[n]) << "what lay on a support knocked away: " << n;
}

// The frame arena, except that the n-th request of the tick (an allocation or a growth in place,
// counted from 1) is refused, and with `after` every later one too, as by an arena whose memory
// ran out. n = 0 refuses none.
struct Refusing {
    Allocator inner;
    uint64_t n;
    bool after;
    uint64_t requests = 0;

    static bool refuses(void* ctx) {
        Refusing& r = *static_cast<Refusing*>(ctx);
        ++r.requests;
        return r.n != 0 && (r.requests == r.n || (r.after && r.requests > r.n));
    }
    static void* alloc(void* ctx, size_t len, size_t align) {
        return refuses(ctx) ? nullptr : static_cast<Refusing*>(ctx)->inner.alloc(len, align);
    }
    static bool resize(void* ctx, void* p, size_t old_len, size_t new_len) {
        return !refuses(ctx) && static_cast<Refusing*>(ctx)->inner.resize(p, old_len, new_len);
    }
    static void free(void* ctx, void* p, size_t len) { static_cast<Refusing*>(ctx)->inner.free(p, len); }
    static constexpr AllocatorVTable kTable{alloc, resize, free};

    Allocator allocator() { return Allocator{this, &kTable}; }
};

// `count` of the kind nearest `at` put at one point there, hovering or standing, all in the air
// and moving and spinning: a body step that stops in its detection has written gravity, the move
// and the spin's end.
void crowdAt(State& s, Kind kind, uint64_t count, Vec3 at, float above) {
    std::vector<uint64_t> slots;
    for (uint64_t n = 0; n < count; ++n) slots.push_back(nearestOfKind(s, kind, at, n));
    const Vec3 p{at.x, terrain::heightAt(s, at.x, at.z) + above, at.z};
    for (const uint64_t slot : slots) {
        ASSERT_LT(slot, kActorCapacity);
        s.pos[slot] = p;
        s.vel[slot] = Vec3{0.5f, -1.0f, 0.0f};
        s.ang_vel[slot] = Vec3{0.25f, 0.0f, -0.5f};
        s.meta[slot].set(game::Meta::kFreefall, true);
    }
}

// 50 bees far from the camera at one point, and 45 men at another: each of their body steps
// meets the others, so the contact list grows within them (first in a bee, then in a man). A
// removal and a death make the tick note where bodies went. With every request of the tick
// refused in turn, the kept tick (whose workers stepped those agents ahead) leaves the plain
// tick's bytes, also where the plain step stopped inside an agent's contact detection.
TEST(TickPaths, ARefusedRequestLeavesThePlainTicksBytes) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    ASSERT_NE(world().s, nullptr);
    State& s = *world().s;
    const QuietLog quiet;
    crowdAt(s, Bee, 50, s.camera_pos + Vec3{600.0f, 0.0f, 200.0f}, 5.0f);
    crowdAt(s, Man, 45, s.camera_pos + Vec3{-400.0f, 0.0f, 500.0f}, 0.75f);
    ASSERT_FALSE(HasFatalFailure());
    // A piece of wood the death step removes, and a man who dies: the tick notes where they were.
    const uint64_t spent = bodyAt(s, Wood, "wood", s.camera_pos + Vec3{-300.0f, 0.0f, 600.0f}, 0.0f, 0.0f);
    s.res[spent].health = 0;
    s.res[nearestOfKind(s, Man, s.camera_pos + Vec3{300.0f, 0.0f, 600.0f}, 0)].health = 0;
    Paths paths{s, world().fake, {}, {}};
    Refusing refusing{};
    const auto refuse = [&](uint64_t n, bool after) {
        return [&refusing, n, after](Allocator arena) {
            refusing = Refusing{arena, n, after};
            return refusing.allocator();
        };
    };
    paths.tick(0, refuse(0, false));
    ASSERT_TRUE(paths.plain_result);
    const uint64_t requests = refusing.requests;
    ASSERT_GT(requests, 5u) << "the contact list grew twice";
    paths.restore(paths.start);
    uint64_t failed = 0;
    for (const bool after : {false, true})
        for (uint64_t n = 1; n <= requests; ++n) {
            SCOPED_TRACE(testing::Message() << "request " << n << (after ? " and after" : ""));
            paths.tick(0, refuse(n, after));
            if (HasFatalFailure()) return;
            failed += after && !paths.plain_result ? 1 : 0;
            paths.restore(paths.start);
        }
    EXPECT_EQ(failed, requests) << "every request of the tick is needed";
}

// The address space the process has mapped, in bytes.
uint64_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string word;
    uint64_t kb = 0;
    while (status >> word)
        if (word == "VmSize:" && status >> kb) break;
    return kb * 1024;
}

// An address-space limit for as long as it lives.
struct AddressLimit {
    rlimit before{};
    bool set = false;
    explicit AddressLimit(uint64_t bytes) {
        if (getrlimit(RLIMIT_AS, &before) != 0) return;
        const rlimit lower{bytes, before.rlim_max};
        set = setrlimit(RLIMIT_AS, &lower) == 0;
    }
    ~AddressLimit() {
        if (set) setrlimit(RLIMIT_AS, &before);
    }
};

// A start with little address space to spare: once the game is made, the process may map only
// a little more (less than the kept tick's memory, about 42 MiB). A kept tick asked for then
// runs plain with the plain tick's bytes, and so do the game's ticks from then on, on any number
// of CPUs; the warning is logged once. Needs a process of its own, in which no kept tick has run
// yet: ctest runs it apart.
TEST(TickPathsAddressLimit, WithoutTheKeptMemoryTheTickRunsPlain) {
#if defined(QM_SANITIZE) || defined(QM_TSAN)
    GTEST_SKIP() << "a sanitizer's shadow memory takes the address space";
#endif
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    if (worldMade) GTEST_SKIP() << "the kept tick may have run in this process";
    ASSERT_NE(world().s, nullptr);
    State& s = *world().s;
    Paths paths{s, world().fake, {}, {}};
    paths.save(paths.start);  // the copies take their room now
    paths.save(paths.plain);
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    gameLog.setOutputFd(fileno(log));
    const uint64_t tick = s.tick;
    {
        const AddressLimit limit(mappedBytes() + (uint64_t{12} << 20));
        ASSERT_TRUE(limit.set);
        paths.tick(0);
        EXPECT_TRUE(paths.plain_result);
        EXPECT_EQ(defaultTickPath(), TickPath::Plain);
        for (int k = 0; k < 3; ++k) {
            s.frame_arena.reset();
            EXPECT_TRUE(simulationTick(s, s.frame_arena.allocator(), TickPath::Kept));
            s.frame_arena.reset();
            EXPECT_TRUE(simulationTick(s, s.frame_arena.allocator()));
        }
    }
    gameLog.setOutputFd(1);
    EXPECT_EQ(s.tick, tick + 7);
    std::string text(static_cast<size_t>(std::ftell(log)), '\0');
    std::rewind(log);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), log), text.size());
    std::fclose(log);
    const std::string line = "| kept tick memory cannot be mapped, ticks run on the plain path\n";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.rfind("warning", at), text.rfind('\n', at) + 1) << "a warning";
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "once";
}

}  // namespace
