#pragma once
// The worker pool: its records (job items, jobs, the pool, a worker's start record) and the
// hook through which a worker runs one work item of a job.
#include <atomic>
#include <cstdint>
#include <span>

#include "game/capacities.h"
#include "game/error.h"
#include "game/futex.h"

struct State;
struct RenderContext;

// (index << 8) | kind: kind 0 an actor slot, any other kind a terrain chunk.
using JobItem = uint32_t;
inline constexpr JobItem kJobItemLimit = 1u << 25;
constexpr JobItem makeJobItem(uint64_t index, uint8_t kind) { return static_cast<JobItem>((index << 8) | kind); }

struct Job {
    static constexpr uint8_t kRun = 1;
    static constexpr uint8_t kTask = 5;  // a work job too (low two bits 1) whose context is a PoolTask run
    RenderContext* context;
    const JobItem* items;
    uint64_t count;
    uint8_t tag;  // low two bits 1: run the items; anything else stops the worker
};
static_assert(sizeof(Job) == 32 && alignof(Job) == 8);

struct PoolTask;

struct WorkerPool {
    struct JobStack {
        Job* storage;
        uint64_t len;
        uint64_t capacity;
    };
    static constexpr uint32_t kEventUnset = 0;
    static constexpr uint32_t kEventSleeping = 1;
    static constexpr uint32_t kEventSet = 2;

    JobStack jobs;
    std::atomic<uint64_t> awake;
    FutexMutex mutex;
    std::atomic<uint32_t> events[kWorkerCount];

    void init();
    Status startWorker(State* state, uint64_t id);
    Status push(const Job& job);
    void wakeAll();
    void waitIdle();
    // Runs items 0 to count - 1 of the task on this thread and as many workers as the process
    // has further CPUs (taskHelpers), and returns when they are done. Called only while no
    // render job runs.
    void runTask(const PoolTask& task, uint64_t count);
};
static_assert(sizeof(WorkerPool) == 72 && alignof(WorkerPool) == 8);
static_assert(offsetof(WorkerPool, awake) == 24 && offsetof(WorkerPool, mutex) == 32);
static_assert(offsetof(WorkerPool, events) == 36);

// Start record of one worker thread, owned by the thread.
struct WorkerStart {
    uint64_t id;
    std::atomic<uint32_t>* event;
    State* state;
};
static_assert(sizeof(WorkerStart) == 24 && alignof(WorkerStart) == 8);

void* workerMain(void* start);

// Start-up installs the renderer's runner before the workers start; tests put their own
// function here to watch the items the workers run.
using JobItemRunner = void (*)(RenderContext* ctx, uint32_t item);
extern JobItemRunner jobItemRunner;
// Installed beside the runner: starts loading what an item will read, so that the loads of the
// items a few ahead overlap the item being run. Null: no hints.
extern JobItemRunner jobItemPrefetch;

// Items from .. to - 1 of a list of `count`, each after the hint for the item kPrefetchAhead on.
inline constexpr uint64_t kPrefetchAhead = 4;
inline void runJobItems(RenderContext* ctx, const JobItem* items, uint64_t from, uint64_t to, uint64_t count,
                        JobItemRunner run, JobItemRunner prefetch) {
    for (uint64_t i = from; i < to; ++i) {
        if (prefetch != nullptr && i + kPrefetchAhead < count && items[i + kPrefetchAhead] < kJobItemLimit)
            prefetch(ctx, items[i + kPrefetchAhead]);
        if (items[i] < kJobItemLimit) run(ctx, items[i]);
    }
}

// Whether the render jobs taken from the stack are shared: their items are then claimed by the
// awake workers once the stack is empty, the job pushed first (a frame's nearest band) first.
// Off, every job is run by the one worker that took it (read when a worker takes a job; set it
// only while the pool is idle).
extern bool job_sharing;
// At most this many workers claim the items of shared jobs at once; 0: one per CPU the process
// may run on. A worker woken late can read it after the pool went idle, hence the atomic.
extern std::atomic<uint64_t> job_claimer_limit;

// Work that is not a render item, items numbered 0 to count - 1 (WorkerPool::runTask): its jobs
// carry the task's run record where a render job carries its context (tag Job::kTask).
struct PoolTask {
    void (*run)(void* arg, uint64_t item);
    void* arg;
};

// The CPUs the process may run on (its affinity), read once.
uint64_t allowedCpuCount();
// The workers a task wakes besides the calling thread: one per further CPU the process may run
// on, at most every worker. More threads than CPUs only take turns.
uint64_t taskHelpers();

// The task's items on the pool's workers, or without a pool on this thread in item order.
inline void runPoolTask(WorkerPool* pool, const PoolTask& task, uint64_t count) {
    if (pool != nullptr) {
        pool->runTask(task, count);
        return;
    }
    for (uint64_t k = 0; k < count; ++k) task.run(task.arg, k);
}

// A task and its item count, to be run with others as one task.
struct PoolWork {
    PoolTask task;
    uint64_t count;
};

// Several tasks in one run of the pool, their items claimed in the order the tasks are given,
// so independent passes share one wake of the workers.
void runPoolWork(WorkerPool* pool, std::span<const PoolWork> work);
