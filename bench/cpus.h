#pragma once
// The CPUs this process may run on (its affinity), so that a run pinned with taskset says so.
#include <sched.h>
#include <unistd.h>

inline double allowedCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    return static_cast<double>(CPU_COUNT(&set));
}
