// Start-up time: game_create on the generated asset tree, whole and per phase, and starts from
// the state image (asset strategy 3), from an image saved at start-up (Step 10) and from one
// saved from the running game. Each run is a child process (the game is made once per
// process); the phases come from the times of the child's log lines. Run from the build
// directory, where src/data lives; the images are made once, in a temporary folder, before the
// first image start. To time the starts against each other in one run, interleave them:
//   ./bench_startup --benchmark_enable_random_interleaving=true
//                   --benchmark_filter='GameCreate|StartFromImage|ReadStateImage'
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assets/state_image.h"
#include "bench/cpus.h"
#include "game/log.h"
#include "game/state.h"
#include "sim/entry.h"
#include "world/create.h"
#include "world/on_init.h"
#include "world/population.h"
#include "world/state_image_reader.h"
#include "world/terrain.h"

namespace {

struct Phase {
    const char* name;
    std::string_view from;  // message that starts the phase
    std::string_view to;    // message that ends it
};

const Phase kPhases[] = {
    {"workers_ms", "| === on_init: START ===", "| Step 1: Worker threads started"},
    {"font_ms", "| Step 2: Asset load strategy check", "| Step 3: Loading terrain map..."},
    {"map_load_ms", "| Step 3: Loading terrain map...", "| Step 5: Computing normals and shadow..."},
    {"terrain_ms", "| Step 5: Computing normals and shadow...", "| Step 5: Normals and shadow computed"},
    {"ui_images_ms", "| Step 5b: Book", "| Step 6: Loading tree models..."},
    {"models_ms", "| Step 6: Loading tree models...", "| Step 12: Generating bee swarm actors..."},
    {"step9_ms", "| Step 9: Loading baked assets...", "| Step 9: Baked assets loaded"},
    {"population_ms", "| Step 12: Generating bee swarm actors...", "| Models:"},
    {"after_step9_ms", "| Step 9: Baked assets loaded", "| Models:"},  // population, or its skip
};

struct ChildUsage {
    bool ok;
    double cpu_ms;        // user and system time of the child
    double minor_faults;  // page faults, most of them first touches of fresh memory
};

// Output of one child that runs `start` in `dir` (the working directory when empty) with its
// standard output into a pipe. `start` returns the child's exit status.
template <class Start>
std::string runChild(ChildUsage* usage, const std::string& dir, Start start) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        gameLog.setOutputFd(1);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(2);
        _exit(start());
    }
    close(fds[1]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    usage->ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usage->cpu_ms = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                    static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-3;
    usage->minor_faults = static_cast<double>(ru.ru_minflt);
    return out;
}

int gameCreate() { return game_create() != nullptr ? 0 : 1; }

// Start-up as game_create runs it, with the asset strategy `mode` in place of the build's.
State* startWithStrategy(uint8_t mode) {
    const Result<State*> made = createBeforeInit(audio::defaultBackend());
    if (!made) return nullptr;
    (*made)->asset_mode = mode;
    return on_init(**made) ? *made : nullptr;
}

// Time of every line in milliseconds: the running sum of the logged deltas.
struct TimedLine {
    int64_t ms;
    std::string_view message;
};

std::vector<TimedLine> timeLines(std::string_view out) {
    std::vector<TimedLine> lines;
    int64_t t = 0;
    while (!out.empty()) {
        const size_t end = out.find('\n');
        const std::string_view line = out.substr(0, end);
        out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
        if (line.size() < 9 || line[7] != '|') continue;
        t += std::strtoll(std::string(line.substr(8, 20)).c_str(), nullptr, 10);
        const size_t bar = line.find("| ", 8);
        if (bar != std::string_view::npos) lines.push_back({t, line.substr(bar)});
    }
    return lines;
}

int64_t firstTime(const std::vector<TimedLine>& lines, std::string_view prefix) {
    for (const TimedLine& l : lines) {
        if (l.message.starts_with(prefix)) return l.ms;
    }
    return -1;
}

// One start per iteration in `dir`: its wall time to the end of the child, CPU time, page
// faults and the time of every phase.
template <class Start>
void timeStarts(benchmark::State& state, const std::string& dir, Start start) {
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        ChildUsage usage{};
        const std::string out = runChild(&usage, dir, start);
        const auto stop = std::chrono::steady_clock::now();
        if (!usage.ok) {
            state.SkipWithError("start-up failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(stop - begin).count());
        state.counters["cpu_ms"] = usage.cpu_ms;
        state.counters["minor_faults"] = usage.minor_faults;
        const auto lines = timeLines(out);
        for (const Phase& p : kPhases) {
            const int64_t a = firstTime(lines, p.from);
            const int64_t b = firstTime(lines, p.to);
            state.counters[p.name] = static_cast<double>(a >= 0 && b >= a ? b - a : -1);
        }
        // To the last line: "| create runner .free" after game_create, the report's last rule after a start
        // with a chosen strategy.
        const int64_t end = lines.empty() ? -1 : lines.back().ms;
        state.counters["on_init_ms"] = static_cast<double>(end - firstTime(lines, "| === on_init: START ==="));
    }
    state.counters["cpus"] = allowedCpus();
}

bool haveAssets(benchmark::State& state) {
    if (std::filesystem::exists("src/data")) return true;
    state.SkipWithError("run from the build directory: src/data is missing");
    return false;
}

void BM_GameCreate(benchmark::State& state) {
    if (haveAssets(state)) timeStarts(state, "", gameCreate);
}
BENCHMARK(BM_GameCreate)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The two images, each in a folder of its own beside a link to the asset tree (a start from an
// image still reads its sounds from src/data/snd): "step10" holds the image that a start with
// strategy 1 writes, "saved" the world a start from the files built, saved as the frame's save
// request saves it. Made once; removed when the benchmarks end.
struct ImageFolders {
    std::string root;
    bool ok = false;

    std::string folder(int which) const { return root + (which == 0 ? "/step10" : "/saved"); }
};

ImageFolders makeImageFolders() {
    ImageFolders f;
    char tmpl[] = "/tmp/qm_bench_startup_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return f;
    f.root = tmpl;
    const auto assets = std::filesystem::absolute("src");
    for (int which : {0, 1}) {
        std::filesystem::create_directory(f.folder(which));
        std::filesystem::create_directory_symlink(assets, f.folder(which) + "/src");
    }
    ChildUsage usage{};
    runChild(&usage, f.folder(0), [] { return startWithStrategy(1) != nullptr ? 0 : 1; });
    if (!usage.ok) return f;
    runChild(&usage, f.folder(1), [] {
        State* s = startWithStrategy(0);
        return s != nullptr && image::saveBakedAssets(*s, pageAllocator()) ? 0 : 1;
    });
    f.ok = usage.ok;
    return f;
}

ImageFolders* g_image_folders = nullptr;  // made by the first image start

const ImageFolders& imageFolders() {
    if (g_image_folders == nullptr) g_image_folders = new ImageFolders(makeImageFolders());
    return *g_image_folders;
}

void removeImageFolders() {
    if (g_image_folders != nullptr && !g_image_folders->root.empty())
        std::filesystem::remove_all(g_image_folders->root);
}

// Argument 0: from the Step-10 image (then populated); 1: from the saved world (kept as saved).
void BM_StartFromImage(benchmark::State& state) {
    if (!haveAssets(state)) return;
    const ImageFolders& folders = imageFolders();
    if (!folders.ok) {
        state.SkipWithError("the images could not be made");
        return;
    }
    timeStarts(state, folders.folder(static_cast<int>(state.range(0))),
               [] { return startWithStrategy(3) != nullptr ? 0 : 1; });
}
BENCHMARK(BM_StartFromImage)
    ->ArgName("saved_world")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The reader alone on the saved world's image, into a fresh State as create makes it, in a
// child process per iteration (fresh memory is most of its cost). Argument 0: the plain reader
// (one buffer from the start-up arena, checked, copied); 1: the staged reader that start-up uses.
void BM_ReadStateImage(benchmark::State& state) {
    if (!haveAssets(state)) return;
    const ImageFolders& folders = imageFolders();
    if (!folders.ok) {
        state.SkipWithError("the images could not be made");
        return;
    }
    const bool staged = state.range(0) == 1;
    for (auto _ : state) {
        ChildUsage usage{};
        const std::string out = runChild(&usage, folders.folder(1), [staged] {
            auto* s = static_cast<State*>(pageAllocator().alloc(sizeof(State), 8));
            if (s == nullptr) return 1;
            adviseHugePages(s, sizeof(State));
            Arena arena = Arena::over(hugePageAllocator());
            const auto begin = std::chrono::steady_clock::now();
            const Status r = staged ? image::loadBakedAssets(*s, hugePageAllocator())
                                    : image::loadBakedAssetsBuffered(*s, arena.allocator());
            const auto stop = std::chrono::steady_clock::now();
            arena.release();
            std::printf("%.6f\n", std::chrono::duration<double>(stop - begin).count());
            std::fflush(stdout);
            return r ? 0 : 1;
        });
        if (!usage.ok) {
            state.SkipWithError("the image could not be read");
            return;
        }
        state.SetIterationTime(std::strtod(out.c_str(), nullptr));
        state.counters["cpu_ms"] = usage.cpu_ms;
        state.counters["minor_faults"] = usage.minor_faults;
    }
    state.counters["cpus"] = allowedCpus();
}
BENCHMARK(BM_ReadStateImage)
    ->ArgName("staged")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The derivation passes and the population on a synthetic world in a State of the bench's own.
// The heights are normalised ones, as the later passes see them.
void fillWorld(State& st) {
    for (uint64_t z = 0; z < 4096; ++z) {
        for (uint64_t x = 0; x < 4096; ++x) {
            const float fx = static_cast<float>(x), fz = static_cast<float>(z);
            st.map.height.data[z * 4096 + x] = 300.0f + 200.0f * std::sin(fx * 0.01f) * std::cos(fz * 0.013f);
            st.map.grass.data[z * 4096 + x] = static_cast<uint8_t>((x * 7 + z * 13) & 0xFF);
        }
    }
}

State& benchWorld() {
    static State* s = [] {
        void* mem = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mem == MAP_FAILED) std::abort();
        State* st = static_cast<State*>(mem);
        st->model_count = 1;
        st->fly_pos = Vec3{3793.8379f, 757.84546f, 5337.2686f};
        return st;
    }();
    fillWorld(*s);
    return *s;
}

void BM_MeasureAndNormalize(benchmark::State& state) {
    State& s = benchWorld();
    gameLog.setOutputFd(-1);  // the measuring lines are not what is timed
    for (auto _ : state) {
        state.PauseTiming();
        fillWorld(s);  // normalising again and again would leave only denormals
        state.ResumeTiming();
        terrain::measureAndNormalize(s);
    }
    gameLog.setOutputFd(1);
}
BENCHMARK(BM_MeasureAndNormalize)->Unit(benchmark::kMillisecond);

void BM_Normals(benchmark::State& state) {
    State& s = benchWorld();
    for (auto _ : state) terrain::computeNormals(s);
}
BENCHMARK(BM_Normals)->Unit(benchmark::kMillisecond);

void BM_Shadow(benchmark::State& state) {
    State& s = benchWorld();
    for (auto _ : state) terrain::computeShadow(s);
}
BENCHMARK(BM_Shadow)->Unit(benchmark::kMillisecond);

void BM_Chunks(benchmark::State& state) {
    State& s = benchWorld();
    for (auto _ : state) terrain::computeChunks(s);
}
BENCHMARK(BM_Chunks)->Unit(benchmark::kMillisecond);

void BM_Population(benchmark::State& state) {
    State& s = benchWorld();
    gameLog.setOutputFd(-1);
    for (auto _ : state) {
        state.PauseTiming();
        std::memset(s.meta, 0, sizeof s.meta);
        s.agent_cursor = 0;
        s.actor_cursor = kAgentCapacity;
        state.ResumeTiming();
        rng::Xoshiro256 g = rng::kWorldSeed;
        population::spawnBees(s, g);
        population::spawnMen(s, g);
        population::placeTrees(s, g);
        population::spawnMorvalen(s);
        population::spawnChest(s);
    }
    gameLog.setOutputFd(1);
}
BENCHMARK(BM_Population)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeImageFolders();
    return 0;
}
