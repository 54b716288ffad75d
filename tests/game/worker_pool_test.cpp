#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "game/state.h"
#include "game/worker_pool.h"
#include "tests/support/test_state.h"

namespace {

constexpr uint32_t kItems = 2000;

// One counter per item value: every item that a worker runs increments its own.
std::atomic<uint32_t> runs[kItems];
std::atomic<bool> finished_waiting{false};
std::atomic<uint32_t> late_runs{0};

void countItem(RenderContext*, uint32_t item) {
    const uint32_t index = item >> 8;
    if (finished_waiting.load(std::memory_order_acquire)) late_runs.fetch_add(1);
    runs[index].fetch_add(1, std::memory_order_relaxed);
}

// Eight workers for the whole binary, on a State of their own.
State& poolState() {
    static State& s = []() -> State& {
        State& st = ownState();
        jobItemRunner = countItem;
        st.pool.init();
        for (uint64_t id = 0; id < kWorkerCount; ++id) {
            if (!st.pool.startWorker(&st, id)) std::abort();
        }
        return st;
    }();
    return s;
}

void resetCounts() {
    for (auto& r : runs) r.store(0);
    finished_waiting.store(false);
    late_runs.store(0);
}

TEST(WorkerPool, EveryItemOfEveryRoundRunsExactlyOnceBeforeWaitIdleReturns) {
    State& s = poolState();
    std::vector<JobItem> items(kItems);
    for (uint32_t i = 0; i < kItems; ++i) items[i] = makeJobItem(i, i % 3);
    for (int round = 0; round < 200; ++round) {
        resetCounts();
        // Eight bands of uneven sizes, as a frame pushes them.
        const uint32_t cuts[9] = {0, 1, 1, 40, 300, 301, 900, 1500, kItems};
        for (int band = 0; band < 8; ++band) {
            const Job job{nullptr, items.data() + cuts[band], cuts[band + 1] - cuts[band], Job::kRun};
            ASSERT_TRUE(s.pool.push(job));
        }
        s.pool.wakeAll();
        s.pool.waitIdle();
        finished_waiting.store(true, std::memory_order_release);
        for (uint32_t i = 0; i < kItems; ++i) ASSERT_EQ(runs[i].load(), 1u) << "round " << round << " item " << i;
        ASSERT_EQ(s.pool.jobs.len, 0u);
    }
    EXPECT_EQ(late_runs.load(), 0u);
    EXPECT_EQ(s.pool.jobs.capacity, 10u);
}

// Each item notes the worker thread that ran it and takes a little while.
std::atomic<std::thread::id> ran_by[kItems];
void noteWorker(RenderContext*, uint32_t item) {
    ran_by[item >> 8].store(std::this_thread::get_id(), std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {}
}

// The first worker to run an item holds it until a second worker has run one, so the help does
// not depend on how soon the others get a CPU; if none comes, it lets go after a while.
std::atomic<std::thread::id> first_runner;
std::atomic<bool> second_ran{false};
std::chrono::steady_clock::time_point help_deadline;
void waitForAHelper(RenderContext* ctx, uint32_t item) {
    noteWorker(ctx, item);
    std::thread::id none{};
    const std::thread::id me = std::this_thread::get_id();
    if (!first_runner.compare_exchange_strong(none, me) && none != me) second_ran.store(true);
    while (!second_ran.load() && std::chrono::steady_clock::now() < help_deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// With sharing on, the other workers may claim items of the job one worker took: as many at
// once as the test asks the pool for, whatever the machine's CPUs.
uint64_t workersOnOneLongJob(State& s, bool sharing) {
    std::vector<JobItem> items(400);
    for (uint32_t i = 0; i < items.size(); ++i) items[i] = makeJobItem(i, 1);
    first_runner.store(std::thread::id{});
    second_ran.store(false);
    help_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    job_sharing = sharing;
    job_claimer_limit.store(kWorkerCount);
    jobItemRunner = sharing ? waitForAHelper : noteWorker;
    struct Restore {
        ~Restore() {
            jobItemRunner = countItem;
            job_sharing = true;
            job_claimer_limit.store(0);
        }
    } restore;
    EXPECT_TRUE(s.pool.push(Job{nullptr, items.data(), items.size(), Job::kRun}));
    s.pool.wakeAll();
    s.pool.waitIdle();
    std::set<std::thread::id> workers;
    for (uint32_t i = 0; i < items.size(); ++i) workers.insert(ran_by[i].load());
    return workers.size();
}

TEST(WorkerPool, IdleWorkersHelpWithTheItemsOfARunningJob) {
    State& s = poolState();
    EXPECT_EQ(workersOnOneLongJob(s, false), 1u);
    EXPECT_GT(workersOnOneLongJob(s, true), 1u);
}

// The value of each item in the order the items ran.
std::atomic<uint32_t> run_order[kItems];
std::atomic<uint32_t> runs_so_far{0};
void noteOrder(RenderContext*, uint32_t item) {
    run_order[runs_so_far.fetch_add(1, std::memory_order_relaxed)].store(item >> 8, std::memory_order_relaxed);
}

// One worker claims at a time, so the items run in the order they are claimed: the bands of a
// frame, pushed nearest first, are drawn nearest first, whichever worker took which band, and
// each band's items in their order.
TEST(WorkerPool, BandsPushedNearestFirstAreDrawnNearestFirst) {
    State& s = poolState();
    std::vector<JobItem> items(kItems);
    for (uint32_t i = 0; i < kItems; ++i) items[i] = makeJobItem(i, 1);
    job_claimer_limit.store(1);
    jobItemRunner = noteOrder;
    struct Restore {
        ~Restore() {
            jobItemRunner = countItem;
            job_claimer_limit.store(0);
        }
    } restore;
    for (int round = 0; round < 20; ++round) {
        runs_so_far.store(0);
        const uint32_t cuts[9] = {0, 1, 1, 40, 300, 301, 900, 1500, kItems};
        for (int band = 0; band < 8; ++band)
            ASSERT_TRUE(
                s.pool.push(Job{nullptr, items.data() + cuts[band], cuts[band + 1] - cuts[band], Job::kRun}));
        s.pool.wakeAll();
        s.pool.waitIdle();
        ASSERT_EQ(runs_so_far.load(), kItems);
        for (uint32_t i = 0; i < kItems; ++i) ASSERT_EQ(run_order[i].load(), i) << "round " << round;
    }
}

TEST(WorkerPool, EightEmptyJobsAreTakenAndTheWaitEnds) {
    State& s = poolState();
    for (int round = 0; round < 50; ++round) {
        for (int band = 0; band < 8; ++band) ASSERT_TRUE(s.pool.push(Job{nullptr, nullptr, 0, Job::kRun}));
        s.pool.wakeAll();
        s.pool.waitIdle();
        ASSERT_EQ(s.pool.jobs.len, 0u);
    }
}

TEST(WorkerPool, ItemsBeyondTheLastActorAreSkipped) {
    State& s = poolState();
    resetCounts();
    const JobItem items[] = {makeJobItem(5, 0), kJobItemLimit, kJobItemLimit | 7, 0xFFFFFFFFu,
                             makeJobItem(6, 255)};
    ASSERT_TRUE(s.pool.push(Job{nullptr, items, 5, Job::kRun}));
    s.pool.wakeAll();
    s.pool.waitIdle();
    EXPECT_EQ(runs[5].load(), 1u);
    EXPECT_EQ(runs[6].load(), 1u);
    EXPECT_EQ(runs[0].load(), 0u);
}

TEST(WorkerPool, WaitIdleWithNothingPushedReturnsAtOnce) {
    State& s = poolState();
    s.pool.waitIdle();
    s.pool.waitIdle();
    EXPECT_EQ(s.pool.jobs.len, 0u);
}

TEST(WorkerPool, StackGrowsFromZeroToFourToTen) {
    WorkerPool pool;
    pool.init();
    const Job job{nullptr, nullptr, 0, Job::kRun};
    std::vector<uint64_t> capacities;
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(pool.push(job));
        capacities.push_back(pool.jobs.capacity);
    }
    const std::vector<uint64_t> expected = {4, 4, 4, 4, 10, 10, 10, 10, 10, 10, 19};
    EXPECT_EQ(capacities, expected);
    // The waiting jobs keep their order across the growth: last in, first out.
    for (uint64_t i = 0; i < pool.jobs.len; ++i) EXPECT_EQ(pool.jobs.storage[i].tag, Job::kRun);
}

TEST(WorkerPool, GrowthKeepsTheWaitingJobsInOrder) {
    WorkerPool pool;
    pool.init();
    for (uint64_t i = 0; i < 30; ++i) ASSERT_TRUE(pool.push(Job{nullptr, nullptr, i, Job::kRun}));
    for (uint64_t i = 0; i < 30; ++i) EXPECT_EQ(pool.jobs.storage[i].count, i);
}

// A stack whose next capacity has no representable size fails the push with OutOfMemory; the
// jobs stay, the mutex is free again.
TEST(WorkerPool, PushThatCannotGrowFailsAndReleasesTheMutex) {
    Job kept[2] = {{nullptr, nullptr, 7, Job::kRun}, {nullptr, nullptr, 8, Job::kRun}};
    for (uint64_t full : {uint64_t{1} << 60, ~uint64_t{0} - 1, ~uint64_t{0}}) {
        WorkerPool pool;
        pool.init();
        pool.jobs = WorkerPool::JobStack{kept, full, full};
        const Status r = pool.push(Job{nullptr, nullptr, 9, Job::kRun});
        ASSERT_FALSE(r) << full;
        EXPECT_EQ(r.error(), Error::OutOfMemory);
        EXPECT_EQ(pool.jobs.len, full);
        EXPECT_EQ(pool.jobs.capacity, full);
        EXPECT_EQ(pool.jobs.storage, kept);
        EXPECT_EQ(pool.mutex.word.load(), 0u);
    }
}

TEST(WorkerPool, WakeLeavesASetEventSetAndSetsTheOthers) {
    WorkerPool pool;
    pool.init();
    pool.events[3].store(WorkerPool::kEventSet);
    pool.wakeAll();
    for (const auto& e : pool.events) EXPECT_EQ(e.load(), WorkerPool::kEventSet);
}

// A worker that takes a stop job ends and counts itself out, so the pool still goes idle.
TEST(WorkerPool, AStoppingWorkerCountsItselfOut) {
    State& s = ownState();
    s.pool.init();
    ASSERT_TRUE(s.pool.startWorker(&s, 0));
    ASSERT_TRUE(s.pool.startWorker(&s, 1));
    ASSERT_TRUE(s.pool.push(Job{nullptr, nullptr, 0, 0}));
    s.pool.wakeAll();
    s.pool.waitIdle();
    EXPECT_EQ(s.pool.jobs.len, 0u);
    // The other worker still serves jobs.
    resetCounts();
    jobItemRunner = countItem;
    const JobItem item = makeJobItem(9, 0);
    ASSERT_TRUE(s.pool.push(Job{nullptr, &item, 1, Job::kRun}));
    s.pool.wakeAll();
    s.pool.waitIdle();
    EXPECT_EQ(runs[9].load(), 1u);
    // The State stays mapped: its remaining worker sleeps on it until the process ends.
}

}  // namespace
