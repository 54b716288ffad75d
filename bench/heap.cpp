// Tall heaps of lying bodies dropped on the generated world, to see whether they come to rest and
// what their ticks cost. A heap is N bodies of six kinds in turn (wood, arrow, torch, pants, dead
// bee, dead man), each at its own place within radius R of a spot of gentle ground and turned its
// own way, laid as a column: each one's lowest point 0.05 above the highest point of the one
// spawned before it. All are spawned first, then ticked together with the game's tick. For each
// heap it prints the bodies, the ticks until every one of them sleeps ("never" within the limit),
// how many are awake 15 s and 35 s after the drop, and the median time of the last 100 ticks
// before 35 s.
//
// Run from the build directory (it reads src/data):
//   ./bench_heap [--world=populated|empty|both] [--limit=SECONDS] [--detail] [HEAP ...]
// A HEAP is N@R (N bodies within radius R) or N@RxP (P such heaps at P spots, apart, ticked
// together). Without one: 1500@3 1000@4 500@3 200@3 50@3x4. --world: the world as the game makes
// it, with its men, bees, Morvalen and trees ticking beside the heap (the default), or emptied of
// every actor; both runs each heap in each. --limit: how long to tick at most while some body of
// the heap is awake, in seconds (60). --detail: also where the bodies still awake at 35 s lie.
// Each heap runs in a process of its own on a freshly made world.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/actors.h"
#include "game/kinds.h"
#include "game/state.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/tick.h"
#include "tests/support/body_drop.h"
#include "tests/support/quiet_game.h"
#include "world/population.h"
#include "world/terrain.h"

namespace {

constexpr int kTicksPerSecond = 60;
constexpr int kFifteenSeconds = 15 * kTicksPerSecond;
constexpr int kThirtyFiveSeconds = 35 * kTicksPerSecond;
constexpr int kTimedTicks = 100;
constexpr float kGap = 0.05f;       // between a body's lowest point and the highest point below it
constexpr float kMostTilt = 0.26f;  // about 15 degrees either way
constexpr float kSpotsApart = 64.0f;
constexpr float kClearAround = 16.0f;  // no tree, man, bee or Morvalen this near a spot

struct BodyKind {
    const char* name;
    Kind kind;
    const char* model;
    bool dead;
};

constexpr BodyKind kKinds[] = {
    {"wood", Wood, "wood", false},    {"arrow", Arrow, "arrow", false}, {"torch", Torch, "torch", false},
    {"pants", Pants, "pants", false}, {"dead bee", Bee, "bee", true},   {"dead man", Man, "skeleton", true},
};
constexpr size_t kKindCount = std::size(kKinds);

enum class World { Populated, Empty };

const char* worldName(World w) { return w == World::Populated ? "populated" : "empty"; }

struct HeapSpec {
    int bodies;
    float radius;
    int spots;
};

std::string heapName(const HeapSpec& h) {
    char text[64];
    std::snprintf(text, sizeof text, h.spots > 1 ? "%d@%gx%d" : "%d@%g", h.bodies, static_cast<double>(h.radius),
                  h.spots);
    return text;
}

bool parseHeap(const char* arg, HeapSpec& h) {
    char* end = nullptr;
    h.bodies = static_cast<int>(std::strtol(arg, &end, 10));
    if (end == arg || *end != '@' || h.bodies <= 0) return false;
    const char* r = end + 1;
    h.radius = std::strtof(r, &end);
    if (end == r || !(h.radius >= 0.0f)) return false;
    h.spots = 1;
    if (*end == 'x') {
        const char* p = end + 1;
        h.spots = static_cast<int>(std::strtol(p, &end, 10));
        if (end == p || h.spots <= 0) return false;
    }
    return *end == '\0';
}

// SplitMix64: the heap's places and turns, the same on every machine and build.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A number in [0, 1) drawn for body k, draw d.
float unit(uint64_t k, uint64_t d) {
    return static_cast<float>(mix(k * 4 + d) >> 40) / static_cast<float>(1ull << 24);
}

Quat about(Vec3 axis, float angle) {
    const float h = std::sin(angle / 2);
    return {std::cos(angle / 2), axis.x * h, axis.y * h, axis.z * h};
}

// Spots of gentle ground (the normal within 8 to 18 degrees of the vertical, and within 20 at
// eight points two radii around), scanned in a fixed order over the map, with no actor of the
// world as the game made it nearby, at least kSpotsApart from each other.
std::vector<Vec3> gentleSpots(const State& s, size_t wanted, float radius) {
    std::vector<Vec3> found;
    const float around = std::fmax(8.0f, 2.0f * radius);
    for (uint32_t z = 200; z < 3900 && found.size() < wanted; z += 61) {
        for (uint32_t x = 200; x < 3900 && found.size() < wanted; x += 53) {
            const float wx = 2.0f * static_cast<float>(x) + 1.0f, wz = 2.0f * static_cast<float>(z) + 1.0f;
            const float ny = terrainNormalAt(s, wx, wz).y;
            if (!(ny >= 0.95f && ny <= 0.99f)) continue;
            bool gentle = true;
            for (int a = 0; a < 8 && gentle; ++a) {
                const float t = 0.78539816f * static_cast<float>(a);
                gentle = terrainNormalAt(s, wx + around * std::cos(t), wz + around * std::sin(t)).y >= 0.94f;
            }
            if (!gentle) continue;
            bool apart = true;
            for (const Vec3& f : found)
                apart = apart && (f.x - wx) * (f.x - wx) + (f.z - wz) * (f.z - wz) >= kSpotsApart * kSpotsApart;
            for (uint64_t i = 0; i < kActorCapacity && apart; ++i) {
                if (!s.meta[i].inUse()) continue;
                const float dx = s.pos[i].x - wx, dz = s.pos[i].z - wz;
                apart = dx * dx + dz * dz >= kClearAround * kClearAround;
            }
            if (apart) found.push_back({wx, terrain::heightAt(s, wx, wz), wz});
        }
    }
    return found;
}

struct Body {
    uint64_t slot;
    size_t kind;  // into kKinds
};

// Body k of a heap around `centre`: the kind k takes in turn, its place within the radius, its
// turn (an item about y and tilted a little, a dead agent on its back), its lowest point kGap
// above the highest point of the body below (or of the ground under it). False when no slot is
// left.
bool spawnBody(State& s, uint64_t k, Vec3 centre, float radius, float& top, std::vector<Body>& heap) {
    const size_t kind = k % kKindCount;
    const BodyKind& b = kKinds[kind];
    const SpawnResult r = spawnActor(s, kindInfo(b.kind));
    if (!r.ok) return false;
    const uint64_t i = r.index;
    const float along = radius * std::sqrt(unit(k, 0)), way = 6.2831853f * unit(k, 1);
    const float yaw = 6.2831853f * unit(k, 2), tilt = kMostTilt * (2.0f * unit(k, 3) - 1.0f);
    Quat rot = math::quat::mul(about({0.0f, 1.0f, 0.0f}, yaw), about({1.0f, 0.0f, 0.0f}, tilt));
    if (b.dead) rot = math::quat::mul(rot, about({1.0f, 0.0f, 0.0f}, 1.5707963f));
    s.actor_model[i] = population::findModel(s, b.model);
    s.pos[i] = {centre.x + along * std::cos(way), 0.0f, centre.z + along * std::sin(way)};
    s.vel[i] = {};
    s.ang_vel[i] = {};
    s.rot[i] = rot;
    if (b.dead)
        s.res[i].health = 0;
    else
        s.meta[i].set(game::Meta::kFreefall, true);
    const LowestPoint low = lowestPoint(s, i);
    const float over_ground = kGap - low.above;
    const float over_below = heap.empty() ? over_ground : top + kGap - low.at.y;
    s.pos[i].y = std::fmax(over_ground, over_below);
    top = highestPoint(s, i);
    heap.push_back({i, kind});
    return true;
}

bool awake(const State& s, uint64_t i) { return s.meta[i].inUse() && s.meta[i].has(game::Meta::kAwake); }

double medianMs(std::vector<double> ms) {
    if (ms.empty()) return 0.0;
    std::sort(ms.begin(), ms.end());
    return ms.size() % 2 == 1 ? ms[ms.size() / 2] : 0.5 * (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]);
}

struct Pile {
    Vec3 centre;
    std::vector<Body> bodies;
    float column_top = 0.0f;
    int settled = -1;  // the first tick after which none of them was awake
    int awake_15 = -1, awake_35 = -1;
};

size_t awakeIn(const State& s, const Pile& p) {
    size_t n = 0;
    for (const Body& b : p.bodies) n += awake(s, b.slot);
    return n;
}

struct PlacedCapsule {
    Vec3 a, b;
    float radius;
};

std::vector<PlacedCapsule> capsulesOf(const State& s, uint64_t slot) {
    std::vector<PlacedCapsule> out;
    const model::Model& m = s.models[s.actor_model[slot]];
    for (uint64_t k = 0; k < m.collider_count && k < 8; ++k) {
        const math::collider::Capsule& c = s.colliders[m.colliders[k]].shape.capsule;
        out.push_back({s.pos[slot] + math::quat::rotate(s.rot[slot], c.a),
                       s.pos[slot] + math::quat::rotate(s.rot[slot], c.b), c.radius});
    }
    return out;
}

// Whether `upper` lies on `lower`: some capsule of it within 0.05 of one of lower's, the way from
// lower's nearest point to its own leaning up.
bool liesOn(const std::vector<PlacedCapsule>& upper, const std::vector<PlacedCapsule>& lower) {
    for (const PlacedCapsule& p : upper) {
        for (const PlacedCapsule& q : lower) {
            const SegmentPoints c = closestSegmentPoints(p.a, p.b - p.a, q.a, q.b - q.a);
            const Vec3 d = c.on_first - c.on_second;
            if (d.y > 0.0f && length(d) < p.radius + q.radius + 0.05f) return true;
        }
    }
    return false;
}

float percentile(std::vector<float> v, float at) {
    if (v.empty()) return 0.0f;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(at * static_cast<float>(v.size())))];
}

// Where the bodies of the pile still awake lie. Across the ground: in the heap's core (nearer the
// centre than half its bodies), on its flank (out to nine tenths of them) or strayed beyond. Up
// and down: on the ground with others on it (bottom), on the ground with nothing on it, on other
// bodies with others on it (inside), on other bodies with nothing on it (top). With their kinds,
// speeds and spins.
void describeAwake(const State& s, const Pile& p) {
    std::vector<float> dist(p.bodies.size()), above(p.bodies.size());
    std::vector<std::vector<PlacedCapsule>> caps(p.bodies.size());
    for (size_t k = 0; k < p.bodies.size(); ++k) {
        const uint64_t i = p.bodies[k].slot;
        const float dx = s.pos[i].x - p.centre.x, dz = s.pos[i].z - p.centre.z;
        dist[k] = std::sqrt(dx * dx + dz * dz);
        above[k] = lowestPoint(s, i).above;
        caps[k] = capsulesOf(s, i);
    }
    const float core = percentile(dist, 0.5f), flank = percentile(dist, 0.9f);
    std::printf(
        "  heap: half its bodies within %.1f of the centre, nine tenths within %.1f, the farthest %.1f; "
        "lowest points up to %.2f above the ground within %.1f\n",
        static_cast<double>(core), static_cast<double>(flank), static_cast<double>(percentile(dist, 1.0f)),
        [&] {
            float most = 0.0f;
            for (size_t k = 0; k < dist.size(); ++k)
                if (dist[k] <= flank) most = std::fmax(most, above[k]);
            return static_cast<double>(most);
        }(),
        static_cast<double>(flank));
    size_t by_kind[kKindCount] = {}, where[3] = {}, layer[4] = {}, total = 0, slow = 0;
    std::vector<float> speeds, spins;
    for (size_t k = 0; k < p.bodies.size(); ++k) {
        const uint64_t i = p.bodies[k].slot;
        if (!awake(s, i)) continue;
        ++total;
        ++by_kind[p.bodies[k].kind];
        ++where[dist[k] <= core ? 0 : dist[k] <= flank ? 1 : 2];
        bool covered = false;
        for (size_t o = 0; o < p.bodies.size() && !covered; ++o) {
            if (o == k) continue;
            const float dx = s.pos[p.bodies[o].slot].x - s.pos[i].x, dz = s.pos[p.bodies[o].slot].z - s.pos[i].z;
            covered = dx * dx + dz * dz < 16.0f && liesOn(caps[o], caps[k]);
        }
        const bool grounded = above[k] < 0.05f;
        ++layer[(grounded ? 0 : 2) + (covered ? 0 : 1)];
        const Vec3 v = s.vel[i];
        slow += std::fabs(v.x) < 0.06f && std::fabs(v.y) < 0.06f && std::fabs(v.z) < 0.06f;
        speeds.push_back(length(v));
        spins.push_back(length(s.ang_vel[i]));
    }
    std::printf("  awake at 35 s: %zu\n", total);
    if (total == 0) return;
    std::printf("    by kind:");
    for (size_t k = 0; k < kKindCount; ++k) std::printf(" %s %zu", kKinds[k].name, by_kind[k]);
    std::printf("\n    across: core %zu, flank %zu, strayed %zu\n", where[0], where[1], where[2]);
    std::printf(
        "    on the ground with bodies on it %zu, on the ground with none %zu, on bodies with bodies on it %zu, "
        "on bodies with none (top) %zu\n",
        layer[0], layer[1], layer[2], layer[3]);
    std::printf(
        "    speed below 0.06 on every axis %zu; speed median %.3f, 90th %.3f; spin median %.2f, 90th %.2f "
        "rad/s\n",
        slow, static_cast<double>(percentile(speeds, 0.5f)), static_cast<double>(percentile(speeds, 0.9f)),
        static_cast<double>(percentile(spins, 0.5f)), static_cast<double>(percentile(spins, 0.9f)));
}

// One heap (P piles) in a freshly made world; prints its lines. The exit status says whether it ran.
int runHeap(const HeapSpec& h, World world, int limit_ticks, bool detail) {
    State* made = createQuietGame();
    if (made == nullptr) {
        std::fprintf(stderr, "game_create failed: run from the build directory\n");
        return 1;
    }
    State& s = *made;
    const std::vector<Vec3> spots = gentleSpots(s, static_cast<size_t>(h.spots), h.radius);
    if (spots.size() < static_cast<size_t>(h.spots)) {
        std::fprintf(stderr, "only %zu spots of gentle ground found\n", spots.size());
        return 1;
    }
    if (world == World::Empty) {
        for (uint64_t i = 0; i < kActorCapacity; ++i) s.meta[i].setFlags(0);
        s.agent_cursor = 0;
        s.actor_cursor = 0;
        s.camera_pos = {-1000.0f, 0.0f, -1000.0f};
    } else {
        s.camera_pos = s.fly_pos;
    }
    std::vector<Pile> piles(spots.size());
    for (size_t p = 0; p < spots.size(); ++p) {
        piles[p].centre = spots[p];
        for (uint64_t k = 0; k < static_cast<uint64_t>(h.bodies); ++k) {
            if (!spawnBody(s, k, spots[p], h.radius, piles[p].column_top, piles[p].bodies)) {
                std::fprintf(stderr, "no slot left for body %lu\n", static_cast<unsigned long>(k));
                return 1;
            }
        }
    }
    std::vector<double> ms;
    int tick = 0;
    const auto anyAwake = [&] {
        return std::any_of(piles.begin(), piles.end(), [&](const Pile& p) { return awakeIn(s, p) != 0; });
    };
    while (tick < kThirtyFiveSeconds || (tick < limit_ticks && anyAwake())) {
        s.frame_arena.reset();
        const auto start = std::chrono::steady_clock::now();
        if (!simulationTick(s, s.frame_arena.allocator())) {
            std::fprintf(stderr, "tick %d failed\n", tick);
            return 1;
        }
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (tick >= kThirtyFiveSeconds - kTimedTicks && tick < kThirtyFiveSeconds) ms.push_back(took);
        ++tick;
        for (Pile& p : piles) {
            const size_t n = awakeIn(s, p);
            if (p.settled < 0 && n == 0) p.settled = tick;
            if (tick == kFifteenSeconds) p.awake_15 = static_cast<int>(n);
            if (tick == kThirtyFiveSeconds) p.awake_35 = static_cast<int>(n);
        }
        if (tick == kThirtyFiveSeconds && detail)
            for (const Pile& p : piles) describeAwake(s, p);
    }
    const double median = medianMs(ms);
    for (size_t p = 0; p < piles.size(); ++p) {
        const Pile& pile = piles[p];
        char settled[32];
        if (pile.settled >= 0)
            std::snprintf(settled, sizeof settled, "%d", pile.settled);
        else
            std::snprintf(settled, sizeof settled, "never<%d", limit_ticks);
        std::printf(
            "heap=%s world=%s spot=%zu at=%.0f,%.0f column=%.1f bodies=%zu settled=%s awake15=%d "
            "awake35=%d tick35_ms=%.2f\n",
            heapName(h).c_str(), worldName(world), p + 1, static_cast<double>(pile.centre.x),
            static_cast<double>(pile.centre.z), static_cast<double>(pile.column_top - pile.centre.y),
            pile.bodies.size(), settled, pile.awake_15, pile.awake_35, median);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<HeapSpec> heaps;
    std::vector<World> worlds{World::Populated};
    int limit_seconds = 60;
    bool detail = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        HeapSpec h{};
        if (arg == "--world=populated") {
            worlds = {World::Populated};
        } else if (arg == "--world=empty") {
            worlds = {World::Empty};
        } else if (arg == "--world=both") {
            worlds = {World::Populated, World::Empty};
        } else if (arg.rfind("--limit=", 0) == 0) {
            limit_seconds = std::atoi(arg.c_str() + 8);
        } else if (arg == "--detail") {
            detail = true;
        } else if (parseHeap(argv[a], h)) {
            heaps.push_back(h);
        } else {
            const bool asked = arg == "--help";
            std::fprintf(
                asked ? stdout : stderr,
                "usage: %s [--world=populated|empty|both] [--limit=SECONDS] [--detail] [N@R | N@RxP ...]\n"
                "  N@R: N bodies within radius R; N@RxP: P such heaps at P spots, ticked together\n"
                "  (default 1500@3 1000@4 500@3 200@3 50@3x4)\n"
                "  --world: the world as the game makes it (default), emptied of every actor, or both\n"
                "  --limit: seconds to tick at most while a body of the heap is awake (60, at least 35)\n"
                "  --detail: where the bodies still awake at 35 s lie\n",
                argv[0]);
            return asked ? 0 : 2;
        }
    }
    if (heaps.empty()) heaps = {{1500, 3.0f, 1}, {1000, 4.0f, 1}, {500, 3.0f, 1}, {200, 3.0f, 1}, {50, 3.0f, 4}};
    const int limit_ticks = std::max(limit_seconds, 35) * kTicksPerSecond;
    int failed = 0;
    for (const World world : worlds) {
        for (const HeapSpec& h : heaps) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child < 0) {
                std::perror("fork");
                return 1;
            }
            if (child == 0) {
                const int status = runHeap(h, world, limit_ticks, detail);
                std::fflush(stdout);
                std::fflush(stderr);
                _exit(status);
            }
            int status = 0;
            if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "heap %s in the %s world failed\n", heapName(h).c_str(), worldName(world));
                ++failed;
            }
        }
    }
    return failed == 0 ? 0 : 1;
}
