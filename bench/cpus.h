#pragma once
// The CPUs this process may run on (its affinity), so that a run pinned with taskset says so.
#include "game/worker_pool.h"

inline double allowedCpus() { return static_cast<double>(allowedCpuCount()); }
