// The mailbox between the other threads and the window's: several senders
// at once lose nothing, each sender's order holds, and the items come out
// on the thread that drains.
#include "core/mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace pelora::core {
namespace {

struct Item {
    int sender = 0;
    int sequence = 0;
};

TEST(MailboxTest, ConcurrentSendersLoseNothingAndKeepTheirOrder) {
    constexpr int kSenders = 4;
    constexpr int kItemsEach = 5000;
    std::atomic<int> wakes{0};
    Mailbox<Item> mailbox([&] { wakes.fetch_add(1, std::memory_order_relaxed); });

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&mailbox, s] {
            for (int i = 0; i < kItemsEach; ++i) {
                mailbox.post({s, i});
            }
        });
    }
    // Drained while the senders still post, as the window does.
    std::map<int, std::vector<int>> received;
    size_t total = 0;
    while (total < size_t{kSenders} * kItemsEach) {
        for (const Item& item : mailbox.drain()) {
            received[item.sender].push_back(item.sequence);
            ++total;
        }
        std::this_thread::yield();
    }
    for (std::thread& sender : senders) {
        sender.join();
    }

    EXPECT_TRUE(mailbox.drain().empty());
    EXPECT_EQ(wakes.load(), kSenders * kItemsEach);
    ASSERT_EQ(received.size(), size_t{kSenders});
    for (const auto& [sender, sequences] : received) {
        ASSERT_EQ(sequences.size(), size_t{kItemsEach}) << "sender " << sender;
        for (int i = 0; i < kItemsEach; ++i) {
            ASSERT_EQ(sequences[static_cast<size_t>(i)], i) << "sender " << sender;
        }
    }
}

// Drops odd items and merges a repeat of the last one waiting.
class OddsDropped {
public:
    bool admit(std::vector<int>& waiting, int&& item) {
        if (item % 2 != 0) {
            return false;
        }
        if (!waiting.empty() && waiting.back() == item) {
            return false;
        }
        waiting.push_back(item);
        return true;
    }
    void drained() { ++drains; }
    int drains = 0;
};

TEST(MailboxTest, OnlyAdmittedItemsWake) {
    int wakes = 0;
    Mailbox<int, OddsDropped> mailbox([&] { ++wakes; });
    EXPECT_TRUE(mailbox.post(2));
    EXPECT_FALSE(mailbox.post(3));
    EXPECT_FALSE(mailbox.post(2));
    EXPECT_TRUE(mailbox.post(4));
    EXPECT_EQ(wakes, 2);
    EXPECT_FALSE(mailbox.empty());
    EXPECT_EQ(mailbox.drain(), (std::vector<int>{2, 4}));
    EXPECT_TRUE(mailbox.empty());
    // After a drain the admission starts afresh.
    EXPECT_TRUE(mailbox.post(4));
    EXPECT_EQ(mailbox.drain(), (std::vector<int>{4}));
}

TEST(MailboxTest, AWakeMayDrainAtOnce) {
    // The wake runs outside the lock: a wake that drains on the spot (a
    // window thread that is the sender's own) does not deadlock.
    std::vector<int> drained;
    Mailbox<int>* self = nullptr;
    Mailbox<int> mailbox([&] {
        for (int item : self->drain()) {
            drained.push_back(item);
        }
    });
    self = &mailbox;
    mailbox.post(1);
    mailbox.post(2);
    EXPECT_EQ(drained, (std::vector<int>{1, 2}));
}

#ifndef QT_NO_DEBUG
TEST(MailboxDeathTest, DrainingOutsideTheOwnersThreadStopsADebugBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mailbox<int> mailbox;
    mailbox.post(1);
    EXPECT_DEATH(
        {
            std::thread other([&mailbox] { mailbox.drain(); });
            other.join();
        },
        "window's thread");
}
#endif

}  // namespace
}  // namespace pelora::core
