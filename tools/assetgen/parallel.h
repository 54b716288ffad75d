// Splits independent index ranges over worker threads. Each index is computed by exactly one
// call of the body, and bodies write only their own outputs, so results never depend on the
// number of threads.
#pragma once

#include <functional>

void setThreadCount(int n);
int threadCount();
void parallelFor(int count, const std::function<void(int)>& body);
