// A thousand ticks of a fight over the generated world, to see whether the bodies it leaves
// come to rest: every third man and every fourth bee die at the start, the sixteen trees
// nearest the start view are felled, and a hundred men each shoot an arrow a second. Prints the
// bodies (items, projectiles and the dead) and how many of them are awake, where the awake ones
// lie (off the ground, on ground steeper than 30 degrees, on gentler ground), and the median tick
// time of the first and the last hundred ticks. Run from the build directory.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/kinds.h"
#include "game/state.h"
#include "sim/physics.h"
#include "sim/tick.h"
#include "tests/support/quiet_game.h"
#include "world/terrain.h"

namespace {

constexpr int kTicks = 1000;
constexpr int kTimedTicks = 100;
constexpr uint64_t kShooters = 100;
constexpr uint64_t kFelledTrees = 16;
constexpr int kShotEvery = 60;
constexpr int kArrowsEach = kTicks / kShotEvery + 1;

bool isBody(const State& s, uint64_t i) {
    const KindInfo& row = kindInfo(s.meta[i].kind());
    return row.category == Category::Item || row.category == Category::Projectile ||
           (s.res[i].health == 0 && row.falls_dead);
}

// Each shooter holds a stack of arrows.
void armShooter(State& s, uint64_t i) {
    Inventory& inv = s.inv[i];
    for (int k = 0; k < kArrowsEach; ++k) inv.add(Arrow);
    for (uint8_t b = 0; b < Inventory::kSlotCount; ++b)
        if (inv.slots[b].kind == Arrow) inv.setHand(b);
}

// A shot a little above the ground, each shooter and each volley its own way, so the arrows
// land apart instead of piling up where the last ones lie.
void aim(State& s, uint64_t i, int volley) {
    const float a = static_cast<float>((i * 37 + static_cast<uint64_t>(volley) * 53) % 360) * 0.0174533f;
    s.look[i] = lookRotation(normalize(Vec3{std::cos(a), 0.15f, std::sin(a)}), Vec3{0.0f, 1.0f, 0.0f});
    s.agents[i].attack = 1;
}

void startFight(State& s, std::vector<uint64_t>& shooters) {
    uint64_t men = 0, bees = 0;
    std::vector<std::pair<float, uint64_t>> trees;
    for (uint64_t i = 0; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse()) continue;
        const uint8_t kind = s.meta[i].kind();
        if (kind == Man && men++ % 3 == 0) {
            s.res[i].health = 0;
        } else if (kind == Man && shooters.size() < kShooters) {
            armShooter(s, i);
            shooters.push_back(i);
        } else if (kind == Bee && bees++ % 4 == 0) {
            s.res[i].health = 0;
        } else if (kind == Tree) {
            const Vec3 d = s.pos[i] - s.fly_pos;
            trees.push_back({d.x * d.x + d.z * d.z, i});
        }
    }
    std::partial_sort(trees.begin(), trees.begin() + kFelledTrees, trees.end());
    for (uint64_t k = 0; k < kFelledTrees; ++k) s.res[trees[k].second].health = 0;
}

// Where an awake body lies: 0 more than a unit above the ground, 1 on ground steeper than 30
// degrees, 2 on gentler ground.
int placeOf(const State& s, uint64_t i) {
    const Vec3 p = s.pos[i];
    if (p.y - terrain::heightAt(s, p.x, p.z) > 1.0f) return 0;
    return terrainNormalAt(s, p.x, p.z).y < 0.8660254f ? 1 : 2;
}

double medianMs(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main() {
    State* made = createQuietGame();
    if (made == nullptr) {
        std::fprintf(stderr, "game_create failed: run from the build directory\n");
        return 1;
    }
    State& s = *made;
    s.camera_pos = s.fly_pos;
    std::vector<uint64_t> shooters;
    startFight(s, shooters);
    std::vector<double> ms;
    for (int tick = 0; tick < kTicks; ++tick) {
        if (tick % kShotEvery == 0)
            for (uint64_t i : shooters)
                if (s.res[i].health != 0) aim(s, i, tick / kShotEvery);
        s.frame_arena.reset();
        const auto start = std::chrono::steady_clock::now();
        if (!simulationTick(s, s.frame_arena.allocator())) {
            std::fprintf(stderr, "tick %d failed\n", tick);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    uint64_t bodies = 0, awake = 0, awake_at[3] = {};
    for (uint64_t i = 0; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse() || !isBody(s, i)) continue;
        ++bodies;
        if (!s.meta[i].has(game::Meta::kAwake)) continue;
        ++awake;
        ++awake_at[placeOf(s, i)];
    }
    const std::vector<double> first(ms.begin(), ms.begin() + kTimedTicks);
    const std::vector<double> last(ms.end() - kTimedTicks, ms.end());
    std::printf("bodies %lu awake %lu median tick first %d: %.2f ms, last %d: %.2f ms\n",
                static_cast<unsigned long>(bodies), static_cast<unsigned long>(awake), kTimedTicks,
                medianMs(first), kTimedTicks, medianMs(last));
    std::printf("awake: %lu off the ground, %lu on ground over 30 degrees, %lu on gentler ground\n",
                static_cast<unsigned long>(awake_at[0]), static_cast<unsigned long>(awake_at[1]),
                static_cast<unsigned long>(awake_at[2]));
    return 0;
}
