// Terrain maps: the input stands in for all four map images at once.
#include "assets/map_loader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchTree({"map0"});
    for (const char* name : {"height", "color", "grass", "ao"})
        fuzz::writeAsset((std::string("src/data/map0/") + name + ".png").c_str(), data, size);
    Arena arena = Arena::over(pageAllocator());
    (void)loadMap(testState().map, arena.allocator());
    arena.release();
    return 0;
}
