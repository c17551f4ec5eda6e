// A fixed-size ring buffer for exactly one producer thread and one consumer
// thread. Neither side locks or allocates, so either side may be an audio
// callback.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace tavox::audio {

template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(std::atomic<size_t>::is_always_lock_free);
    static_assert(std::atomic<T>::is_always_lock_free);

public:
    // The capacity is rounded up to a power of two so that positions wrap by
    // masking.
    explicit SpscRing(size_t minCapacity)
        : mask_(std::bit_ceil(std::max<size_t>(minCapacity, 2)) - 1),
          slots_(std::make_unique<std::atomic<T>[]>(mask_ + 1)) {}

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    size_t capacity() const { return mask_ + 1; }

    // Producer: copies as many items as fit and returns how many.
    size_t push(std::span<const T> items) {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        const size_t count = std::min(items.size(), capacity() - (head - tail));
        store(head, items.first(count));
        return count;
    }

    // Producer: copies all items, dropping the oldest waiting ones to make
    // room (and the first items themselves when there are more than fit).
    // Returns how many waiting items were dropped.
    size_t pushOverwrite(std::span<const T> items) {
        if (items.size() > capacity()) {
            items = items.last(capacity());
        }
        const size_t head = head_.load(std::memory_order_relaxed);
        size_t tail = tail_.load(std::memory_order_acquire);
        size_t dropped = 0;
        while (capacity() - (head - tail) < items.size()) {
            // Moving the consumer's position makes its pop() in progress fail
            // and retry, so it never returns slots overwritten below.
            const size_t newTail = head + items.size() - capacity();
            if (tail_.compare_exchange_weak(tail, newTail, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
                dropped = newTail - tail;
                break;
            }
        }
        store(head, items);
        return dropped;
    }

    // Producer: room left.
    size_t writable() const {
        return capacity() -
               (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }

    // Consumer: takes up to out.size() of the oldest items and returns how
    // many.
    size_t pop(std::span<T> out) {
        size_t tail = tail_.load(std::memory_order_acquire);
        for (;;) {
            const size_t head = head_.load(std::memory_order_acquire);
            const size_t count = std::min(out.size(), head - tail);
            for (size_t i = 0; i < count; ++i) {
                out[i] = slots_[(tail + i) & mask_].load(std::memory_order_relaxed);
            }
            // Fails when pushOverwrite() dropped items meanwhile: what was
            // copied may have been overwritten, so copy again.
            if (tail_.compare_exchange_weak(tail, tail + count, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
                return count;
            }
        }
    }

    // Consumer: drops up to count of the oldest items and returns how many.
    size_t discard(size_t count) {
        size_t tail = tail_.load(std::memory_order_acquire);
        for (;;) {
            const size_t dropped = std::min(count, head_.load(std::memory_order_acquire) - tail);
            if (tail_.compare_exchange_weak(tail, tail + dropped, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
                return dropped;
            }
        }
    }

    // Consumer: items waiting.
    size_t readable() const {
        const size_t tail = tail_.load(std::memory_order_acquire);
        return head_.load(std::memory_order_acquire) - tail;
    }

private:
    void store(size_t head, std::span<const T> items) {
        for (size_t i = 0; i < items.size(); ++i) {
            slots_[(head + i) & mask_].store(items[i], std::memory_order_relaxed);
        }
        head_.store(head + items.size(), std::memory_order_release);
    }

    const size_t mask_;
    // Atomic so that a consumer copying slots the producer overwrites at the
    // same moment is well defined; pop() then discards that copy.
    const std::unique_ptr<std::atomic<T>[]> slots_;
    // Positions only grow (wrapping at SIZE_MAX is harmless with unsigned
    // arithmetic and a power-of-two capacity). The head is written by the
    // producer only; the tail by the consumer, and by the producer when it
    // drops the oldest. Separate cache lines keep the sides from slowing each
    // other down.
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace tavox::audio
