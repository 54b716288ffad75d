/*
 * One process-wide thread count, clamped to at least 1, drives parallelFor. It hands out indices
 * through a shared atomic counter to spawned threads and the calling thread, then joins them all
 * before returning.
 */
#include "parallel.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {
int g_threads = 1;
}

void setThreadCount(int n) { g_threads = n < 1 ? 1 : n; }
int threadCount() { return g_threads; }

void parallelFor(int count, const std::function<void(int)>& body) {
    int workers = g_threads < count ? g_threads : count;
    if (workers <= 1) {
        for (int i = 0; i < count; ++i) body(i);
        return;
    }
    std::atomic<int> next{0};
    auto run = [&] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) pool.emplace_back(run);
    run();
    for (auto& t : pool) t.join();
}
