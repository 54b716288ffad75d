// Start-up time: game_create on the generated asset tree, whole and per phase. Each run is a
// child process (the game is made once per process); the phases come from the times of the
// child's log lines. Run from the build directory, where src/data lives.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#if __has_include("game/entry.h")
#include "game/entry.h"
#else
#include "game/state.h"
inline State* game_create() { return nullptr; }  // game construction is not built yet
#endif
#include "game/log.h"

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
    {"population_ms", "| Step 12: Generating bee swarm actors...", "| Models:"},
};

// Output of one child that runs game_create with its standard output into a pipe.
std::string runChild(bool* ok) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        _exit(game_create() != nullptr ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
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

void BM_GameCreate(benchmark::State& state) {
    if (!std::filesystem::exists("src/data")) {
        state.SkipWithError("run from the build directory: src/data is missing");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        const std::string out = runChild(&ok);
        const auto stop = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("game_create failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        const auto lines = timeLines(out);
        for (const Phase& p : kPhases) {
            const int64_t a = firstTime(lines, p.from);
            const int64_t b = firstTime(lines, p.to);
            state.counters[p.name] = static_cast<double>(a >= 0 && b >= a ? b - a : -1);
        }
        state.counters["on_init_ms"] = static_cast<double>(firstTime(lines, "| create runner") -
                                                           firstTime(lines, "| === on_init: START ==="));
    }
    state.counters["nproc"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}
BENCHMARK(BM_GameCreate)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
