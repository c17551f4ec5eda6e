// Registrations' refreshes against a scripted server that grants each user
// its own refresh: they go out together, and none after its expiry.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "protocol/client.h"
#include "protocol/constants.h"

namespace tavox {
namespace {

using namespace iax;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Address kServer{0x0A000002, 4569};
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);
constexpr int kUsers = 8;
// The accounts are added one after another, this far apart.
constexpr milliseconds kAddedApart{700};
constexpr milliseconds kStep{100};
constexpr seconds kWatched{200};

struct Request {
    std::string user;
    TimePoint at;
};

// Answers every new REGREQ at once with a REGACK granting the user's refresh.
class RefreshTest : public ::testing::Test {
protected:
    ClientOptions options() {
        ClientOptions o;
        o.calls = 2;
        o.playableFormats = format::kUlaw;
        return o;
    }

    // One pass of the engine at `now`: due timers, then the server's answers.
    void pass(const std::map<std::string, uint16_t>& grants) {
        client.onTimer(now);
        bool answered = false;
        for (const Datagram& d : client.takeOutbox()) {
            const FullFrame request = std::get<FullFrame>(*parseFrame(d.bytes));
            if (request.type != frame_type::kIax || request.subclass != cmd::kRegReq ||
                request.retransmitted) {
                continue;
            }
            const std::string user = *Ies::parse(request.payload)->string(ie::kUsername);
            requests.push_back({user, now});
            if (now >= silentFrom) {
                continue;
            }
            if (const auto known = expiry.find(user); known != expiry.end()) {
                EXPECT_LE(now, known->second) << user << " refreshed after it expired";
            }
            const uint16_t granted = grants.at(user);
            Session server(nextServerCall++, kServer, now);
            Outbox out;
            server.setRemoteCall(request.sourceCall);
            server.receive(request, now, out);
            out.clear();
            server.send(frame_type::kIax, cmd::kRegAck,
                        Ies().addU16(ie::kRefresh, granted).encode(), now, out);
            for (const Datagram& answer : out) {
                client.receive(answer.bytes, kServer, now);
            }
            expiry[user] = now + seconds(granted);
            answered = true;
        }
        if (answered) {
            ++passesThatRefreshed;
        }
        client.takeOutbox();  // the ACKs
        client.takeEvents();
    }

    // Adds the accounts kAddedApart from each other, then runs the clock,
    // checking that every request comes before its registration expires.
    void run(const std::map<std::string, uint16_t>& grants) {
        int added = 0;
        for (now = kStart; now <= kStart + kWatched; now += kStep) {
            if (added < kUsers && now >= kStart + added * kAddedApart) {
                const std::string user = "user" + std::to_string(++added);
                client.registerUser(user, "secret", "10.0.0.2:4569", now);
            }
            pass(grants);
        }
    }

    // When each user's requests went out, in order.
    std::map<std::string, std::vector<TimePoint>> requestTimes() const {
        std::map<std::string, std::vector<TimePoint>> times;
        for (const Request& r : requests) {
            times[r.user].push_back(r.at);
        }
        return times;
    }

    std::map<std::string, uint16_t> equalGrants(uint16_t granted) {
        std::map<std::string, uint16_t> grants;
        for (int i = 1; i <= kUsers; ++i) {
            grants["user" + std::to_string(i)] = granted;
        }
        return grants;
    }

    TimePoint now = kStart;
    Client client{options(), kStart};
    std::vector<Request> requests;
    std::map<std::string, TimePoint> expiry;
    uint16_t nextServerCall = 100;
    int passesThatRefreshed = 0;
    TimePoint silentFrom = TimePoint::max();  // the server answers no more
};

TEST_F(RefreshTest, EqualRefreshesGoOutTogetherInOnePass) {
    constexpr uint16_t kGranted = 60;
    run(equalGrants(kGranted));
    // The first requests went out as the accounts were added; every refresh
    // after them goes out with all the others'.
    std::map<TimePoint, std::set<std::string>> refreshes;
    std::map<std::string, int> seen;
    for (const Request& r : requests) {
        if (seen[r.user]++ > 0) {
            refreshes[r.at].insert(r.user);
        }
    }
    ASSERT_EQ(refreshes.size(), 3u) << "one batch a minute over 200 s";
    for (const auto& [at, users] : refreshes) {
        EXPECT_EQ(users.size(), static_cast<size_t>(kUsers));
    }
    EXPECT_EQ(passesThatRefreshed, kUsers + 3);
    // Gathered early, never more than the window: a minute apart after that.
    const auto first = refreshes.begin()->first;
    EXPECT_GE(first, kStart + (kUsers - 1) * kAddedApart + seconds(kGranted) -
                         Client::kRefreshGatherWindow);
    EXPECT_EQ(std::next(refreshes.begin())->first - first, seconds(kGranted));
}

TEST_F(RefreshTest, DifferentGrantsAreEachRefreshedInTimeAndNotMuchEarlier) {
    const std::map<std::string, uint16_t> grants = {{"user1", 60}, {"user2", 55}, {"user3", 50},
                                                    {"user4", 45}, {"user5", 40}, {"user6", 30},
                                                    {"user7", 25}, {"user8", 20}};
    run(grants);  // checks that none is late
    for (const auto& [user, times] : requestTimes()) {
        const seconds granted(grants.at(user));
        ASSERT_GE(times.size(), static_cast<size_t>(kWatched / granted)) << user;
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_LE(times[i] - times[i - 1], granted) << user;
            // Pulled forward to join another's refresh by a quarter at most.
            EXPECT_GE(times[i] - times[i - 1], granted * 3 / 4) << user;
        }
    }
}

TEST_F(RefreshTest, LongerGrantKeepsOurOwnInterval) {
    // The first exchange asks for 300 s; a server that grants it still sees
    // a refresh a minute.
    run(equalGrants(300));
    const auto times = requestTimes();
    ASSERT_EQ(times.at("user1").size(), 4u);
    EXPECT_EQ(times.at("user1")[2] - times.at("user1")[1], seconds(60));
}

TEST_F(RefreshTest, ServerGoneSilentIsAskedAgainAtItsLastGrant) {
    constexpr seconds kGranted{20};
    silentFrom = kStart + seconds(30);
    run(equalGrants(kGranted.count()));
    const std::vector<TimePoint> times = requestTimes().at("user1");
    ASSERT_GE(times.size(), static_cast<size_t>(kWatched / kGranted));
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_LE(times[i] - times[i - 1], kGranted);
    }
}

}  // namespace
}  // namespace tavox
