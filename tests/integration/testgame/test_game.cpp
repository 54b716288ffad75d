// A stand-in for the game: a fixed picture, and every input record it receives written to a
// file ("testgame-events.txt", or $QM_TESTGAME_EVENTS) so whole-program tests can check it.
// $QM_TESTGAME_FAIL makes game_create fail.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "game/alloc.h"
#include "game/state.h"
#include "sim/entry.h"
#include "tests/integration/testgame/test_picture.h"

namespace {

struct TestGame {
    uint16_t frame[640 * 360];
    uint64_t calls;
    int eventsFd;
};

}  // namespace

State* game_create() {
    if (std::getenv("QM_TESTGAME_FAIL")) return nullptr;
    auto* game = static_cast<TestGame*>(pageAllocator().alloc(sizeof(TestGame), 8));
    if (!game) return nullptr;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) game->frame[y * 640 + x] = testgame::pixel(x, y);
    const char* path = std::getenv("QM_TESTGAME_EVENTS");
    game->eventsFd = open(path ? path : "testgame-events.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return reinterpret_cast<State*>(game);
}

uint16_t* game_frame(State* state, window::WindowBuffer* input) {
    auto* game = reinterpret_cast<TestGame*>(state);
    for (uint64_t i = 0; i < input->count; ++i) {
        const window::Event& e = input->items[i];
        dprintf(game->eventsFd, "event %u %u %u %g %g\n", e.kind, e.pressed, e.spare, e.a, e.b);
    }
    // Written when the first frame has been presented.
    if (++game->calls == 2) dprintf(game->eventsFd, "presented\n");
    timespec pause{0, 5'000'000};  // no need to spin: the picture never changes
    nanosleep(&pause, nullptr);
    return game->frame;
}
