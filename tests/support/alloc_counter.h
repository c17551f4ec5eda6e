// Counts the heap allocations one thread makes, C and C++ alike, for checks
// that a hot path allocates nothing. Linking alloc_counter.cpp into a program
// wraps malloc, calloc and realloc, or under a sanitizer, which owns them,
// installs its allocation hooks.
#pragma once

#include <sys/types.h>

namespace pelora::test {

// Starts counting the allocations of thread tid (a kernel thread id) from
// zero; 0 stops counting.
void countAllocationsOf(pid_t tid);
// Allocations counted since countAllocationsOf.
long countedAllocations();

}  // namespace pelora::test
