#include "game/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "game/alloc.h"
#include "game/frame_timing.h"
#include "game/futex.h"
#include "game/log.h"
#include "game/state.h"

namespace {

constexpr size_t kWorkerStack = 524288;
constexpr size_t kWorkerGuard = 4096;
constexpr long kIdlePollNs = 250000;

// Sleeps until the event is set: an unset event is marked as slept on first, so the setter
// knows to wake it.
void waitForEvent(std::atomic<uint32_t>& event) {
    uint32_t cur = event.load(std::memory_order_acquire);
    while (cur != WorkerPool::kEventSet) {
        if (cur == WorkerPool::kEventUnset &&
            !event.compare_exchange_weak(cur, WorkerPool::kEventSleeping, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            continue;
        }
        futexWait(&event, WorkerPool::kEventSleeping);
        cur = event.load(std::memory_order_acquire);
    }
}

void sleepIdlePoll() {
    timespec left{0, kIdlePollNs};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {}
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

JobItemRunner jobItemRunner = nullptr;
JobItemRunner jobItemPrefetch = nullptr;
bool job_sharing = true;
std::atomic<uint64_t> job_claimer_limit{0};
static_assert(std::is_trivially_destructible_v<std::atomic<uint64_t>>);
static_assert(std::is_trivially_destructible_v<JobItemRunner>);

namespace {

// One worker's part of a job, recorded when the timing record is on; `run` returns the number
// of items it ran.
template <class Run>
void timedPart(uint64_t worker, Run&& run) {
    const bool timed = frameTimingOn();
    const uint64_t start_ns = timed ? monotonicNanos() : 0;
    const uint64_t items = run();
    if (timed) recordJobTime(worker, items, start_ns, monotonicNanos());
}

// One run of a task: every copy of its job claims items from `next`; a copy's last touch of
// the record is its decrement of `copies`, after which the caller may let the record go.
struct TaskRun {
    PoolTask task;
    uint64_t count;
    std::atomic<uint64_t> next;
    std::atomic<uint64_t> copies;  // copies pushed and not yet finished
};

uint64_t runTaskItems(TaskRun& run) {
    uint64_t ran = 0;
    for (uint64_t k; (k = run.next.fetch_add(1, std::memory_order_relaxed)) < run.count; ++ran)
        run.task.run(run.task.arg, k);
    return ran;
}

// The time is recorded before the release: the caller reads the record once no copy is left.
void runTaskCopy(const Job& job, uint64_t worker) {
    TaskRun& run = *reinterpret_cast<TaskRun*>(job.context);
    timedPart(worker, [&] { return runTaskItems(run); });
    run.copies.fetch_sub(1, std::memory_order_release);
}

void runItems(const Job& job, uint64_t from, uint64_t to) {
    runJobItems(job.context, job.items, from, to, job.count, jobItemRunner, jobItemPrefetch);
}

// A job taken from the stack whose items any awake worker may claim. Workers that take jobs
// share them and go back to the stack; once it is empty, the awake workers claim the items
// together, the job pushed first first, so a frame's bands, pushed nearest first, are drawn
// nearest first by every worker instead of each band by one: near objects drawn early let the
// occlusion test hide more of what lies behind them. The pool record has a fixed layout, so
// the table lives beside it, one per pool that starts workers.
struct SharedJob {
    Job job;
    uint64_t ticket;             // its place among the pool's pushes
    std::atomic<uint64_t> next;  // first item not yet claimed
};

struct SharedJobs {
    static constexpr uint64_t kSlots = 16;
    static constexpr uint64_t kNoTicket = std::numeric_limits<uint64_t>::max();
    std::atomic<const WorkerPool*> pool;
    SharedJob slots[kSlots];
    uint64_t used;  // under the pool's mutex; reset only when the pool is idle
    // Under the mutex: the pushes so far, and the ticket of the job at each of the stack's first
    // places. A worker may take a job while the main thread still pushes the others, so the
    // order of the takes alone does not give the order of the pushes.
    uint64_t pushes;
    uint64_t ticket_at[kSlots];
    std::atomic<uint64_t> claiming;  // workers claiming items of shared jobs

    // Under the mutex: a job was pushed at this place of the stack.
    void pushed(uint64_t place) {
        if (place < kSlots) ticket_at[place] = pushes;
        ++pushes;
    }
    // Under the mutex: the slot for a job just taken from this place of the stack, or null when
    // the table is full.
    SharedJob* share(const Job& job, uint64_t place) {
        if (used == kSlots) return nullptr;
        SharedJob& slot = slots[used++];
        slot.job = job;
        slot.ticket = place < kSlots ? ticket_at[place] : kNoTicket;
        slot.next.store(0, std::memory_order_relaxed);
        return &slot;
    }
    // Under the mutex: the job pushed first that still has items to claim, or null.
    SharedJob* firstPushedWithItemsLeft() {
        SharedJob* first = nullptr;
        for (uint64_t k = 0; k < used; ++k)
            if (slots[k].next.load(std::memory_order_relaxed) < slots[k].job.count &&
                (first == nullptr || slots[k].ticket < first->ticket))
                first = &slots[k];
        return first;
    }
    // Under the mutex: a job for one more worker to claim items of, counted in `claiming`, or
    // null. No more workers claim at once than the process has CPUs: more would only take
    // turns, and one that lost its CPU holding a tile of the picture stalls the others.
    SharedJob* joinClaiming() {
        const uint64_t asked = job_claimer_limit.load(std::memory_order_relaxed);
        const uint64_t limit = asked != 0 ? asked : allowedCpuCount();
        if (claiming.load(std::memory_order_relaxed) >= limit) return nullptr;
        SharedJob* job = firstPushedWithItemsLeft();
        if (job != nullptr) claiming.fetch_add(1, std::memory_order_relaxed);
        return job;
    }
};

constexpr uint64_t kSharedPools = 4;
SharedJobs shared_jobs[kSharedPools];

SharedJobs* sharedJobsOf(const WorkerPool& pool) {
    for (SharedJobs& t : shared_jobs)
        if (t.pool.load(std::memory_order_acquire) == &pool) return &t;
    return nullptr;
}

void registerSharedJobs(const WorkerPool& pool) {
    if (sharedJobsOf(pool) != nullptr) return;
    for (SharedJobs& t : shared_jobs) {
        const WorkerPool* none = nullptr;
        if (t.pool.compare_exchange_strong(none, &pool, std::memory_order_acq_rel)) return;
    }
}

// Claims runs of items until none is left; the runs shrink toward the end so that the workers
// finish together. Long runs keep the workers that share a band drawing apart on the screen:
// neighbouring items of a band lie side by side.
uint64_t runShared(SharedJob& shared) {
    const uint64_t count = shared.job.count;
    uint64_t ran = 0;
    for (;;) {
        const uint64_t seen = shared.next.load(std::memory_order_relaxed);
        if (seen >= count) return ran;
        const uint64_t grain = std::clamp<uint64_t>((count - seen) / 16, 1, 64);
        const uint64_t from = shared.next.fetch_add(grain, std::memory_order_relaxed);
        if (from >= count) return ran;
        const uint64_t to = std::min(from + grain, count);
        runItems(shared.job, from, to);
        ran += to - from;
    }
}

// Called with the mutex held and the stack empty: the worker resets its own event while it
// still holds the mutex, so a push after this is followed by a set that wakes it.
void sleepUntilWoken(WorkerPool& pool, std::atomic<uint32_t>& event) {
    event.store(WorkerPool::kEventUnset, std::memory_order_release);
    pool.mutex.unlock();
    pool.awake.fetch_sub(1, std::memory_order_release);
    waitForEvent(event);
    pool.awake.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

void* workerMain(void* arg) {
    WorkerStart* start = static_cast<WorkerStart*>(arg);
    const uint64_t id = start->id;
    std::atomic<uint32_t>& event = *start->event;
    WorkerPool& pool = start->state->pool;
    gameLog.info("| Start worker ", id, "\n");
    SharedJobs* shared = sharedJobsOf(pool);
    pool.awake.fetch_add(1, std::memory_order_acq_rel);
    for (;;) {
        pool.mutex.lock();
        if (pool.jobs.len == 0) {
            SharedJob* help = shared != nullptr ? shared->joinClaiming() : nullptr;
            if (help == nullptr) {
                sleepUntilWoken(pool, event);
                continue;
            }
            pool.mutex.unlock();
            timedPart(id, [&] { return runShared(*help); });
            shared->claiming.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        const uint64_t place = --pool.jobs.len;
        const Job job = pool.jobs.storage[place];
        const bool runs = (job.tag & 3u) == Job::kRun;
        const bool sharable = job.tag == Job::kRun && shared != nullptr && job_sharing;
        SharedJob* slot = sharable ? shared->share(job, place) : nullptr;
        pool.mutex.unlock();
        if (!runs) break;
        if (job.tag == Job::kTask) {
            runTaskCopy(job, id);
            continue;
        }
        // A shared job's items are claimed once the stack is empty, with the other jobs' ones.
        if (slot == nullptr)
            timedPart(id, [&] {
                runItems(job, 0, job.count);
                return job.count;
            });
    }
    // A stopping worker counts itself out, so waitIdle still sees the pool go idle.
    pool.awake.fetch_sub(1, std::memory_order_release);
    gameLog.info("| End worker ", id, "\n");
    std::free(start);
    return nullptr;
}

void WorkerPool::init() {
    jobs = JobStack{nullptr, 0, 0};
    awake.store(0, std::memory_order_relaxed);
    mutex.word.store(0, std::memory_order_relaxed);
    for (auto& e : events) e.store(WorkerPool::kEventUnset, std::memory_order_relaxed);
}

Status WorkerPool::startWorker(State* state, uint64_t id) {
    void* mem = nullptr;
    if (posix_memalign(&mem, alignof(WorkerStart), sizeof(WorkerStart)) != 0) {
        return std::unexpected(Error::OutOfMemory);
    }
    WorkerStart* start = static_cast<WorkerStart*>(mem);
    *start = WorkerStart{id, &events[id], state};
    registerSharedJobs(*this);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_attr_setguardsize(&attr, kWorkerGuard);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, workerMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::free(start);
        return std::unexpected(Error::OutOfMemory);
    }
    pthread_detach(thread);
    return {};
}

namespace {

// Capacity c becomes c + c/2 + 4 (saturating) until it exceeds the length. The storage outlives
// every frame, so it comes from the page allocator, not an arena. False when it cannot grow.
bool growJobStack(WorkerPool::JobStack& jobs) {
    uint64_t cap = jobs.capacity;
    while (cap <= jobs.len && cap != std::numeric_limits<uint64_t>::max()) {
        cap = saturatingAdd(saturatingAdd(cap, cap / 2), 4);
    }
    if (cap <= jobs.len || cap > std::numeric_limits<size_t>::max() / sizeof(Job)) return false;
    Job* grown = static_cast<Job*>(pageAllocator().alloc(cap * sizeof(Job), alignof(Job)));
    if (grown == nullptr) return false;
    if (jobs.len != 0) std::memcpy(grown, jobs.storage, jobs.len * sizeof(Job));
    if (jobs.storage != nullptr) pageAllocator().free(jobs.storage, jobs.capacity * sizeof(Job));
    jobs.storage = grown;
    jobs.capacity = cap;
    return true;
}

}  // namespace

Status WorkerPool::push(const Job& job) {
    mutex.lock();
    if (jobs.len == jobs.capacity && !growJobStack(jobs)) {
        mutex.unlock();
        return std::unexpected(Error::OutOfMemory);
    }
    if (SharedJobs* shared = sharedJobsOf(*this); shared != nullptr) shared->pushed(jobs.len);
    jobs.storage[jobs.len++] = job;
    mutex.unlock();
    return {};
}

namespace {

void setEvent(std::atomic<uint32_t>& e) {
    if (e.load(std::memory_order_acquire) == WorkerPool::kEventSet) return;
    if (e.exchange(WorkerPool::kEventSet, std::memory_order_acq_rel) == WorkerPool::kEventSleeping)
        futexWake(&e, INT_MAX);
}

}  // namespace

void WorkerPool::wakeAll() {
    for (auto& e : events) setEvent(e);
}

void WorkerPool::waitIdle() {
    for (;;) {
        if (awake.load(std::memory_order_acquire) == 0) {
            mutex.lock();
            const bool idle = jobs.len == 0 && awake.load(std::memory_order_acquire) == 0;
            // No worker is between taking a job and finishing it, so the table starts over.
            if (SharedJobs* shared = sharedJobsOf(*this); idle && shared != nullptr) shared->used = 0;
            mutex.unlock();
            if (idle) return;
        }
        sleepIdlePoll();
    }
}

uint64_t allowedCpuCount() {
    static const uint64_t cpus = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<uint64_t>(CPU_COUNT(&set));
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<uint64_t>(online) : uint64_t{1};
    }();
    return cpus;
}

uint64_t taskHelpers() {
    const uint64_t cpus = allowedCpuCount();
    return cpus > kWorkerCount ? kWorkerCount : (cpus > 0 ? cpus - 1 : 0);
}

// One copy of the task's job per helper, and the helpers' events set; this thread claims items
// too, takes back the copies no worker has taken, and waits for the copies still running (a
// spin of at most one item). Any awake worker may take a copy, so who gets woken is no matter.
void WorkerPool::runTask(const PoolTask& task, uint64_t count) {
    const uint64_t helpers = std::min(taskHelpers(), count > 0 ? count - 1 : 0);
    TaskRun run{task, count, 0, helpers};
    auto* as_context = reinterpret_cast<RenderContext*>(&run);
    const Job job{as_context, nullptr, count, Job::kTask};
    uint64_t pushed = 0;
    while (pushed < helpers && push(job)) ++pushed;
    run.copies.fetch_sub(helpers - pushed, std::memory_order_relaxed);
    for (uint64_t k = 0; k < pushed; ++k) setEvent(events[k]);
    runTaskItems(run);
    mutex.lock();
    while (jobs.len > 0 && jobs.storage[jobs.len - 1].context == as_context) {
        --jobs.len;
        run.copies.fetch_sub(1, std::memory_order_relaxed);
    }
    mutex.unlock();
    while (run.copies.load(std::memory_order_acquire) != 0) sched_yield();
}

namespace {

struct JoinedWork {
    std::span<const PoolWork> work;
};

void runJoinedItem(void* arg, uint64_t item) {
    for (const PoolWork& w : static_cast<const JoinedWork*>(arg)->work) {
        if (item < w.count) {
            w.task.run(w.task.arg, item);
            return;
        }
        item -= w.count;
    }
}

}  // namespace

void runPoolWork(WorkerPool* pool, std::span<const PoolWork> work) {
    JoinedWork joined{work};
    uint64_t count = 0;
    for (const PoolWork& w : work) count += w.count;
    runPoolTask(pool, PoolTask{runJoinedItem, &joined}, count);
}
