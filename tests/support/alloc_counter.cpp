#include "support/alloc_counter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

#ifdef PELORA_SANITIZED
bool countsMalloc() {
    return false;
}
#else
bool countsMalloc() {
    return true;
}
#endif

}  // namespace pelora::test

#ifndef PELORA_SANITIZED
// The C library's own entry points, under the names it exports for exactly
// this kind of wrapper.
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

namespace {

void* allocate(size_t size) {
#ifdef PELORA_SANITIZED
    note();
#endif
    // malloc counts itself outside the sanitizers.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) {
    return allocate(size);
}

void* operator new[](size_t size) {
    return allocate(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* pointer) noexcept {
    std::free(pointer);
}

void operator delete[](void* pointer) noexcept {
    std::free(pointer);
}

void operator delete(void* pointer, size_t) noexcept {
    std::free(pointer);
}

void operator delete[](void* pointer, size_t) noexcept {
    std::free(pointer);
}
