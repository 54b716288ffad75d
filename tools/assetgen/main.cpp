// quillmoor-assets OUT_DIR [--threads N] [--font PSF] [--preview DIR]
// Writes the game's asset tree to OUT_DIR/data. The output is the same for every thread count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "assetgen.h"
#include "parallel.h"
#include "writers.h"

#ifndef QM_DEFAULT_FONT
// This font path is used when --font is not given and the build defines no other path.
#define QM_DEFAULT_FONT "/usr/share/consolefonts/Lat15-VGA16.psf.gz"
#endif

namespace {

// Exit status 2 marks a command-line error, as distinct from 1 for a failed generation step.
int usage() {
    std::fprintf(stderr, "usage: quillmoor-assets OUT_DIR [--threads N] [--font PSF] [--preview DIR]\n");
    return 2;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, font = QM_DEFAULT_FONT, preview;
    int threads = (int)std::thread::hardware_concurrency();
    // An option missing its value, an unknown dash argument or a second positional argument all
    // end in usage().
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--font" && i + 1 < argc) {
            font = argv[++i];
        } else if (a == "--preview" && i + 1 < argc) {
            preview = argv[++i];
        } else if (!a.empty() && a[0] != '-' && out.empty()) {
            out = a;
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();
    // hardware_concurrency may return 0, and atoi returns 0 for a non-number. Either value is
    // passed to setThreadCount exactly as parsed.
    setThreadCount(threads);

    auto t0 = std::chrono::steady_clock::now();
    std::string data = out + "/data";
    // Each && stops at the first failure, so no later directory or generator runs once a step
    // returns false.
    bool ok = makeDirs(data + "/map0") && makeDirs(data + "/obj") && makeDirs(data + "/ui") &&
              makeDirs(data + "/font") && makeDirs(data + "/snd");
    ok = ok && generateFont(data, font);
    ok = ok && generateUi(data);
    ok = ok && generateSounds(data);
    ok = ok && generateModels(data);
    // Previews are written after the models and before the terrain. The terrain step receives the
    // same preview directory, which is empty when --preview is absent.
    if (ok && !preview.empty()) ok = makeDirs(preview) && writeModelPreviews(preview);
    ok = ok && generateTerrain(data, preview);
    if (!ok) return 1;
    // The count reported is threadCount(), the setting in use, rather than the parsed argument.
    std::printf("quillmoor-assets: wrote %s in %.2f s with %d thread(s)\n", data.c_str(), secondsSince(t0),
                threadCount());
    return 0;
}
