// Counts the heap allocations one thread makes, for checks that a hot path
// allocates nothing. Linking alloc_counter.cpp into a program replaces the
// global operator new (and, outside the sanitizers, which keep malloc to
// themselves, malloc, calloc and realloc, so that C libraries count too).
#pragma once

#include <sys/types.h>

namespace pelora::test {

// Starts counting the allocations of thread tid (a kernel thread id) from
// zero; 0 stops counting.
void countAllocationsOf(pid_t tid);
// Allocations counted since countAllocationsOf.
long countedAllocations();
// Whether C allocations (malloc and friends) are counted as well.
bool countsMalloc();

}  // namespace pelora::test
