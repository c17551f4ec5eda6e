#include "support/alloc_counter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELORA_SANITIZED 1
#endif
#endif

namespace {

std::atomic<pid_t> counted{0};
std::atomic<long> allocations{0};
thread_local pid_t ownId = 0;

void note() {
    const pid_t wanted = counted.load(std::memory_order_relaxed);
    if (wanted == 0) {
        return;
    }
    if (ownId == 0) {
        ownId = static_cast<pid_t>(::syscall(SYS_gettid));
    }
    if (ownId == wanted) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

namespace pelora::test {

void countAllocationsOf(pid_t tid) {
    allocations = 0;
    counted = tid;
}

long countedAllocations() {
    return allocations.load();
}

}  // namespace pelora::test

#ifdef PELORA_SANITIZED
// The sanitizers own malloc and operator new; they call these hooks for
// every allocation instead.
// Declared here: not every compiler ships the header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*,
                                                                              size_t),
                                                         void (*onRelease)(const volatile void*));

namespace {

void onAllocation(const volatile void*, size_t) {
    note();
}

void onRelease(const volatile void*) {}

[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease);

}  // namespace
#else
// The C library's own entry points, under the names it exports for exactly
// this kind of wrapper. operator new, in the C++ library, reaches malloc
// through here too.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    note();
    return __libc_realloc(pointer, size);
}
}
#endif
