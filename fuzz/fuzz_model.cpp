// Model files: import, then registration and the bake of the levels of detail.
#include "assets/bake.h"
#include "assets/model_import.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchTree({});
    State& s = testState();
    s.vertex_count = 0;
    s.mesh_count = 0;
    s.model_count = 0;
    s.collider_count = 0;
    Arena arena = Arena::over(pageAllocator());
    Result<RawModel> raw = parseModel(data, size, arena.allocator());
    if (raw) {
        (void)bake("fuzz", *raw, BakeOptions{32, 1.0f, 1}, s, arena.allocator());
        freeRawModel(*raw, arena.allocator());
    }
    arena.release();
    return 0;
}
