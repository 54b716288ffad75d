#pragma once
// World population: the starting actors of every run, drawn from one fixed-seed generator.
#include <cstdint>
#include <string_view>

#include "world/random.h"

struct State;

namespace population {

inline constexpr uint32_t kBees = 10000;
inline constexpr uint32_t kMen = 1000;
inline constexpr uint32_t kTrees = 100000;
inline constexpr uint32_t kMorvalen = 10;
// The tree pass rejects candidates by the grass map; on a map with (almost) no grass it would
// never end, so it gives up after this many candidates.
inline constexpr uint64_t kMaxTreeCandidates = 100000000;

// Index of the first model whose name begins with `prefix`; 0 when none does.
uint64_t findModel(const State& s, std::string_view prefix);

// The steps of the population in their order; each continues the generator g.
void spawnBees(State& s, rng::Xoshiro256& g);
void spawnMen(State& s, rng::Xoshiro256& g);
// Returns the number of accepted tree points (kTrees unless the candidate bound was reached).
uint64_t placeTrees(State& s, rng::Xoshiro256& g, uint64_t max_candidates = kMaxTreeCandidates);
void spawnMorvalen(State& s);
void spawnChest(State& s);

// True when any actor slot is in use: the actor arrays hold a world saved from a running game.
bool holdsActors(const State& s);

enum class Placing : bool { place, keepSavedWorld };

// The whole population with its log lines, ending with the initialisation report. With
// keepSavedWorld the actors are left as they are: none is placed and no number is drawn; one
// line says so where the placing steps' lines would be, and the report counts what is there.
void populateWorld(State& s, Placing placing);

}  // namespace population
