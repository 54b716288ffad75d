/*
 * Places the starting actors of a new world, then logs the model counts and the start-up report.
 * placeActors copies the fixed seed into one generator and passes it through bees, men and trees
 * in that order, so each draw depends on every earlier one. Morvalen and the chest are placed from
 * s.fly_pos and draw nothing. Each spawn claims a slot through spawnActor and then fills the
 * State's per-slot arrays (model, position, rotation, velocity, agent, inventory) at that index.
 * populateWorld either runs this placement or keeps a saved world, as the caller decides.
 */
#include "world/population.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/actors.h"
#include "game/kinds.h"
#include "game/log.h"
#include "game/math.h"
#include "game/state.h"
#include "world/report.h"
#include "world/terrain.h"

namespace population {
namespace {

// Positions stay 8 units inside each edge, so an x of 8190 becomes 8184. Heights stay in [0,
// 2048].
constexpr float kEdgeLo = 8.0f;
constexpr float kEdgeHi = 8184.0f;
constexpr float kMaxHeight = 2048.0f;
constexpr float kArrivalRadius = 10.0f;

float clampTo(float v, float lo, float hi) { return v < lo ? lo : (hi < v ? hi : v); }

math::quat::Quat standingRotation() { return lookRotation(Vec3{0, 0, -1}, Vec3{0, 1, 0}); }

// Claims a slot of `kind`; false when its range is full (spawnActor has logged it).
bool spawn(State& s, Kind kind, uint64_t* slot) {
    const auto r = spawnActor(s, kindInfo(kind));
    if (!r.ok) return false;
    *slot = r.index;
    return true;
}

void setMoveLoc(game::Agent& agent, Vec3 target, float speed) {
    agent.activity.tag = game::Action::MoveLoc;
    agent.activity.data.move_loc = game::MoveLocData{target, kArrivalRadius, 0};
    agent.speed = speed;
}

float modelFootY(const State& s, uint64_t model) { return s.models[model].aabb_min.y; }

// Actors that stand on the ground at (x, z) with their model's lowest point on the surface.
Vec3 groundedPosition(const State& s, float x, float z, uint64_t model) {
    // Subtracting the model's aabb_min.y sets its lowest point on the surface: ground 100 with a
    // foot at -1.5 gives y 101.5.
    const float y = terrain::heightAt(s, x, z) - modelFootY(s, model);
    return {clampTo(x, kEdgeLo, kEdgeHi), clampTo(y, 0.0f, kMaxHeight), clampTo(z, kEdgeLo, kEdgeHi)};
}

uint8_t grassAt(const State& s, float x, float z) {
    // A grass cell spans two world units per side, so x 13.7 gives column 6. The upper clamp keeps
    // a point on the far edge inside the last cell.
    const uint32_t col = std::min<uint32_t>(static_cast<uint32_t>(std::floor(x * 0.5f)), terrain::kSide - 1);
    const uint32_t row = std::min<uint32_t>(static_cast<uint32_t>(std::floor(z * 0.5f)), terrain::kSide - 1);
    return s.map.grass.data[uint64_t{row} * terrain::kSide + col];
}

void logModelCounts(const State& s) {
    char line[64];
    std::snprintf(line, sizeof line, "| Models: %6llu | Meshes: %7llu\n",
                  static_cast<unsigned long long>(s.model_count), static_cast<unsigned long long>(s.mesh_count));
    gameLog.info(line);
}

}  // namespace

// Only prefix.size() bytes are compared, so a prefix also matches longer names and the first match
// in table order wins. A prefix longer than the name field matches nothing. A return of 0 cannot
// be told apart from a match at index 0.
uint64_t findModel(const State& s, std::string_view prefix) {
    const uint64_t count = std::min<uint64_t>(s.model_count, std::size(s.models));
    for (uint64_t i = 0; i < count; ++i) {
        const auto& name = s.models[i].name;
        if (prefix.size() <= sizeof(name) && std::memcmp(name, prefix.data(), prefix.size()) == 0) return i;
    }
    return 0;
}

void spawnBees(State& s, rng::Xoshiro256& g) {
    // Looked up once, and every bee shares the model.
    const uint64_t model = findModel(s, "bee");
    for (uint32_t i = 0; i < kBees; ++i) {
        uint64_t slot;
        // A full bee range skips the rest of the loop without drawing, which shifts every later
        // draw of the population.
        if (!spawn(s, Kind::Bee, &slot)) continue;
        s.actor_model[slot] = model;
        const float x = clampTo(map::kWorldSize * rng::randomFloat(g), kEdgeLo, kEdgeHi);
        const float z = clampTo(map::kWorldSize * rng::randomFloat(g), kEdgeLo, kEdgeHi);
        // Bees sit at the terrain height itself and are not lifted by their model's foot, unlike
        // trees and Morvalen.
        s.pos[slot] = Vec3{x, terrain::heightAt(s, x, z), z};
        // The move target is drawn over the whole world size and is not clamped to the edge
        // margin.
        const float tx = map::kWorldSize * rng::randomFloat(g);
        const float tz = map::kWorldSize * rng::randomFloat(g);
        setMoveLoc(s.agents[slot], Vec3{tx, terrain::heightAt(s, tx, tz), tz}, 1.0f);
        s.rot[slot] = standingRotation();
        s.vel[slot] = Vec3{0, 0, 0};
    }
}

void spawnMen(State& s, rng::Xoshiro256& g) {
    for (uint32_t i = 0; i < kMen; ++i) {
        uint64_t slot;
        if (!spawn(s, Kind::Man, &slot)) continue;
        s.actor_model[slot] = findModel(s, "skeleton");
        // Each man takes four floats from the generator, the same count as a bee. A man that gets
        // no slot takes none.
        const float x = clampTo(map::kWorldSize * rng::randomFloat(g), kEdgeLo, kEdgeHi);
        const float z = clampTo(map::kWorldSize * rng::randomFloat(g), kEdgeLo, kEdgeHi);
        s.pos[slot] = Vec3{x, terrain::heightAt(s, x, z), z};
        rng::randomFloat(g);  // two draws that only advance the generator
        rng::randomFloat(g);
        s.agents[slot].activity.tag = game::Action::Idle;
        s.rot[slot] = standingRotation();
        s.vel[slot] = Vec3{0, 0, 0};
        s.inv[slot].gold = 1000;
        s.inv[slot].add(Kind::Wood);
    }
}

namespace {

using TreeModels = std::array<uint64_t, 9>;

// The order of these names is the index space of spawnTree's randomBelow64(g, 9) draw, so each of
// the nine is picked with equal chance. A name missing from the table maps to model 0.
TreeModels treeModels(const State& s) {
    static constexpr std::string_view kTreeNames[9] = {"tree1",       "tree2",       "tree0",
                                                       "tree1big",    "tree2big",    "tree0big",
                                                       "tree1bigger", "tree2bigger", "tree0bigger"};
    TreeModels models;
    for (size_t k = 0; k < models.size(); ++k) models[k] = findModel(s, kTreeNames[k]);
    return models;
}

// A tree at an accepted point: its model, its foot on the ground and a yaw of up to 10 radians.
void spawnTree(State& s, rng::Xoshiro256& g, const TreeModels& models, float x, float z) {
    uint64_t slot;
    if (!spawn(s, Kind::Tree, &slot)) return;
    const uint64_t model = models[rng::randomBelow64(g, 9)];
    s.actor_model[slot] = model;
    s.pos[slot] = groundedPosition(s, x, z, model);
    const float f = rng::randomFloat(g);
    // f * 10 is the yaw in [0, 10) radians and the quaternion (w, x, y, z) holds half of it about
    // the y axis. For example, f = 0.3 gives 3 radians, half 1.5.
    const float half = f * 10.0f * 0.5f;
    const float sn = std::sin(half);
    s.rot[slot] = math::quat::Quat{std::cos(half), 0.0f * sn, 1.0f * sn, 0.0f * sn};
}

}  // namespace

uint64_t placeTrees(State& s, rng::Xoshiro256& g, uint64_t max_candidates) {
    const TreeModels models = treeModels(s);
    uint64_t placed = 0;
    // max_candidates is checked before each candidate, so exactly that many are tried. A bound of
    // 0 warns at once and places no tree.
    for (uint64_t candidates = 0; placed < kTrees; ++candidates) {
        if (candidates == max_candidates) {
            gameLog.warning("| Step 13: giving up after ", candidates, " tree candidates\n");
            break;
        }
        // Candidates lie in [2, 8190), which reaches past the edge margin at both ends;
        // groundedPosition then clamps them to [8, 8184].
        const float x = 2.0f + 8188.0f * rng::randomFloat(g);
        const float z = 2.0f + 8188.0f * rng::randomFloat(g);
        const uint8_t grass = grassAt(s, x, z);
        // The threshold t = randomBelow8(g, 251) + 1 lies in [1, 251], and a point needs grass >
        // t. Grass 0 or 1 is never accepted, while 252 and above always is. Grass 126 passes for t
        // in [1, 125], which is 125 of 251 chances, about 50%.
        if (grass <= rng::randomBelow8(g, 251) + 1) continue;
        ++placed;  // the point counts whether or not a slot is free
        spawnTree(s, g, models, x, z);
    }
    return placed;
}

namespace {

// Gold, Pants and Wood; the first slot holding Pants is equipped, so the Pants are worn.
void dressMorvalen(Inventory& inv) {
    inv.gold = 1000;
    inv.add(Kind::Pants);
    inv.add(Kind::Wood);
    for (uint8_t k = 0; k < 8; ++k) {
        if (inv.slots[k].kind == Kind::Pants) {
            inv.toggleEquip(k);
            return;
        }
    }
}

}  // namespace

void spawnMorvalen(State& s) {
    const Vec3 fly = s.fly_pos;
    for (uint32_t i = 0; i < kMorvalen; ++i) {
        uint64_t slot;
        if (!spawn(s, Kind::Morvalen, &slot)) continue;
        const uint64_t model = findModel(s, "humanoid");
        s.actor_model[slot] = model;
        // Morvalen i stands i units along x from fly_pos and 10 along z. It walks at speed i/10 to
        // a point 100 - i units back in x and 100 back in z. Morvalen 0 therefore has speed 0, and
        // Morvalen 3 moves at 0.3 toward x - 97.
        const Vec3 p = groundedPosition(s, fly.x + static_cast<float>(i), fly.z + 10.0f, model);
        s.pos[slot] = p;
        s.rot[slot] = math::quat::Quat{1, 0, 0, 0};
        // The cast to int keeps i - 100 negative, because on the unsigned i it would wrap.
        const Vec3 target{p.x + static_cast<float>(static_cast<int>(i) - 100), p.y, p.z - 100.0f};
        setMoveLoc(s.agents[slot], target, static_cast<float>(i) / 10.0f);
        dressMorvalen(s.inv[slot]);
    }
}

void spawnChest(State& s) {
    uint64_t slot;
    if (!spawn(s, Kind::Chest, &slot)) return;
    const uint64_t model = findModel(s, "chest");
    const Vec3 fly = s.fly_pos;
    s.actor_model[slot] = model;
    // The chest stands 4 units below fly_pos.x at the Morvalen's z. Its Pants and Arrow are not
    // equipped.
    s.pos[slot] = groundedPosition(s, fly.x - 4.0f, fly.z + 10.0f, model);
    s.rot[slot] = math::quat::Quat{1, 0, 0, 0};
    s.inv[slot].add(Kind::Pants);
    s.inv[slot].add(Kind::Arrow);
}

namespace {

void placeActors(State& s) {
    // Copying the fixed seed restarts the sequence on each call, so the same files give the same
    // world. Reordering the steps or changing any draw count moves every later placement.
    rng::Xoshiro256 g = rng::kWorldSeed;
    gameLog.info("| Step 12: Generating bee swarm actors...\n");
    spawnBees(s, g);
    gameLog.info("| Step 12: Bee swarm actors generated\n");
    spawnMen(s, g);
    gameLog.info("| Step 13: Placing trees...\n");
    const uint64_t trees = placeTrees(s, g);
    gameLog.info("| Step 13: Trees placed (", trees, " trees)\n");
    spawnMorvalen(s);
    spawnChest(s);
}

}  // namespace

bool holdsActors(const State& s) {
    for (const game::Meta& m : s.meta) {
        if (m.inUse()) return true;
    }
    return false;
}

void populateWorld(State& s, Placing placing) {
    if (placing == Placing::place) {
        placeActors(s);
    } else {
        gameLog.info("| Population skipped: the state image holds a saved world\n");
    }
    logModelCounts(s);
    printInitReport(s);
}

}  // namespace population
