// Interface images: the input as the book and as the cursor.
#include "assets/ui_image.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchTree({"ui"});
    fuzz::writeAsset("src/data/ui/image.png", data, size);
    State& s = testState();
    Arena arena = Arena::over(pageAllocator());
    (void)loadUiImage(arena.allocator(), "data/ui/image.png", s.book_image, 340, 340);
    (void)loadUiImage(arena.allocator(), "data/ui/image.png", s.cursor_image, 8, 14);
    arena.release();
    return 0;
}
