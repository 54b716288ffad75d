#include "world/on_init.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "assets/fetch.h"
#include "assets/map_loader.h"
#include "assets/state_image.h"
#include "assets/ui_image.h"
#include "game/alloc.h"
#include "game/log.h"
#include "game/state.h"
#include "game/worker_pool.h"
#include "render/job.h"
#include "world/model_set.h"
#include "world/population.h"
#include "world/state_image_reader.h"
#include "world/terrain.h"

namespace startup {
namespace {

// Written outside the logger, whole, under the process-wide lock of standard error.
void writeLoadStateLine() {
    flockfile(stderr);
    std::fputs("info: load state\n", stderr);
    std::fflush(stderr);
    funlockfile(stderr);
}

void endPhase(Arena& arena) { arena.resetRetain(kArenaRetainBytes); }

}  // namespace

Status loadFont(State& s, Arena& arena) {
    const auto file = fetch("data/font/OLD-ENGL.F16", arena.allocator());
    if (!file) return std::unexpected(file.error());
    // The font field holds 131,072 bytes; a longer file is cut to that size.
    const uint64_t n = file->size() < kFontBytes ? file->size() : kFontBytes;
    if (n != 0) std::memcpy(s.font, file->data(), n);
    endPhase(arena);
    return {};
}

namespace {

Status loadTerrain(State& s, Arena& arena) {
    gameLog.info("| Step 3: Loading terrain map...\n");
    if (const auto r = loadMap(s.map, arena.allocator()); !r) return r;
    endPhase(arena);
    terrain::deriveTerrain(s);
    return {};
}

Status loadInterfaceImages(State& s, Arena& arena) {
    gameLog.info("| Step 5b: Book\n");
    if (const auto r = loadUiImage(arena.allocator(), "data/ui/book.png", s.book_image, 340, 340); !r) return r;
    if (const auto r = loadUiImage(arena.allocator(), "data/ui/cursor.png", s.cursor_image, 8, 14); !r) return r;
    endPhase(arena);
    return {};
}

Status loadRawAssets(State& s, Arena& arena) {
    if (const auto r = loadFont(s, arena); !r) return r;
    if (const auto r = loadTerrain(s, arena); !r) return r;
    if (const auto r = loadInterfaceImages(s, arena); !r) return r;
    return loadModelSet(s, arena);
}

// The state image steps: reading it in place of the raw assets, or writing it after them.
Status readStateImage(State& s) {
    gameLog.info("| Step 9: Loading baked assets...\n");
    // The reader moves the pages it has read into the State, so they come straight from the
    // page allocator, not from the arena whose buffers are reused.
    if (const auto r = image::loadBakedAssets(s, hugePageAllocator()); !r) return r;
    gameLog.info("| Step 9: Baked assets loaded\n");
    return {};
}

Status saveStateImage(const State& s, Arena& arena) {
    gameLog.info("| Step 10: Saving baked assets...\n");
    if (const auto r = image::saveBakedAssets(s, arena.allocator()); !r) return r;
    gameLog.info("| Step 10: Baked assets saved\n");
    return {};
}

Status runSteps(State& s, Arena& arena) {
    if (const auto r = startWorkers(s); !r) return r;
    const uint8_t mode = s.asset_mode & 3u;
    gameLog.info("| Step 2: Asset load strategy check - load_raw=", loadRaw(mode) ? "true" : "false", "\n");
    if (loadRaw(mode)) {
        if (const auto r = loadRawAssets(s, arena); !r) return r;
    } else if (const auto r = readStateImage(s); !r) {
        return r;
    }
    if (mode == 1 || mode == 2) {
        if (const auto r = saveStateImage(s, arena); !r) return r;
    }
    // An image saved from a running game brings its actors; placing the starting world on top
    // of them would only fill the free slots. An image saved at start-up holds none.
    const bool saved_world = !loadRaw(mode) && population::holdsActors(s);
    population::populateWorld(s, saved_world ? population::Placing::keepSavedWorld : population::Placing::place);
    return {};
}

}  // namespace

bool loadRaw(uint8_t asset_mode) { return (asset_mode & 3u) != 3u; }

Status startWorkers(State& s) {
    gameLog.info("| Step 1: Starting worker threads\n");
    gameLog.info("| init workerpool\n");
    jobItemRunner = runRenderItem;
    jobItemPrefetch = prefetchRenderItem;
    s.pool.init();
    gameLog.info("| init workerpool 2\n");
    for (uint32_t id = 0; id < kWorkerCount; ++id) {
        gameLog.info("| init workerpool tid ", id, "\n");
        if (const auto r = s.pool.startWorker(&s, id); !r) return r;
    }
    gameLog.info("| Step 1: Worker threads started\n");
    return {};
}

}  // namespace startup

Status on_init(State& s) {
    startup::writeLoadStateLine();
    adviseHugePages(&s, sizeof(State));
    gameLog.info("| === on_init: START ===\n");
    // Start-up writes most of its memory once, whole, for the first time: the State's map alone is
    // 209 MiB, and the arena holds decoded images and the bake's scratch.
    Arena arena = Arena::over(hugePageAllocator());
    const Status result = startup::runSteps(s, arena);
    arena.release();
    return result;
}
