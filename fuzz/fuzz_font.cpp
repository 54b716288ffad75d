// The font step of start-up.
#include "fuzz/fuzz_support.h"
#include "world/on_init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input replaces the whole font file; enterScratchTree builds the scratch tree only on
    // the first call.
    fuzz::enterScratchTree({"font"});
    fuzz::writeAsset("src/data/font/OLD-ENGL.F16", data, size);
    Arena arena = Arena::over(pageAllocator());
    (void)startup::loadFont(testState(), arena);
    arena.release();
    return 0;
}
