#include "protocol/dialstring.h"

#include <gtest/gtest.h>

#include "protocol/md5.h"

namespace tavox::iax {
namespace {

TEST(DialStringTest, Forms) {
    const struct {
        const char* text;
        const char* user;
        const char* secret;
        const char* host;
        uint16_t port;
        const char* number;
        const char* context;
        const char* shown;
    } cases[] = {
        {"pbx", "", "", "pbx", 0, "", "", "pbx"},
        {"pbx/600", "", "", "pbx", 0, "600", "", "pbx/600"},
        {"alice@pbx:4570/600", "alice", "", "pbx", 4570, "600", "", "alice@pbx:4570/600"},
        {"alice:s3cr@t@10.0.0.1/600@internal", "alice", "s3cr@t", "10.0.0.1", 0, "600", "internal",
         "alice@10.0.0.1/600@internal"},
        {"bob:pw@pbx/", "bob", "pw", "pbx", 0, "", "", "bob@pbx"},
        // Secrets holding the separators: the number is after the last "/",
        // the host after the last "@" before it, the user before the first ":";
        // what is shown keeps none of the secret.
        {"alice:pa/ss@x@127.0.0.1:4570/600@ctx", "alice", "pa/ss@x", "127.0.0.1", 4570, "600",
         "ctx", "alice@127.0.0.1:4570/600@ctx"},
        {"bob:/a//b/@pbx/601", "bob", "/a//b/", "pbx", 0, "601", "", "bob@pbx/601"},
        {"bob:p:w/@pbx/", "bob", "p:w/", "pbx", 0, "", "", "bob@pbx"},
        {"carol:@/@:@pbx:4569/602@from@here", "carol", "@/@:", "pbx", 4569, "602", "from@here",
         "carol@pbx:4569/602@from@here"},
    };
    for (const auto& c : cases) {
        const std::optional<DialString> d = parseDialString(c.text);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->user, c.user) << c.text;
        EXPECT_EQ(d->secret, c.secret) << c.text;
        EXPECT_EQ(d->server.host, c.host) << c.text;
        EXPECT_EQ(d->server.port, c.port) << c.text;
        EXPECT_EQ(d->number, c.number) << c.text;
        EXPECT_EQ(d->context, c.context) << c.text;
        EXPECT_EQ(d->withoutSecret(), c.shown) << c.text;
    }
}

TEST(DialStringTest, BadHostsAndPorts) {
    // The last: a secret with "/" but no "/" before the number leaves no host.
    for (const char* bad :
         {"", "/600", "alice@", "pbx:0", "pbx:65536", "pbx:45x", "pbx:", "alice:pa/ss@pbx"}) {
        EXPECT_FALSE(parseDialString(bad).has_value()) << bad;
    }
    EXPECT_EQ(parseHostPort("iax.example.org:4569")->port, 4569);
}

TEST(Md5Test, AnswerIsHexOfChallengeThenSecret) {
    EXPECT_EQ(md5Answer("", ""), "d41d8cd98f00b204e9800998ecf8427e");
    // md5("abc") split between challenge and secret.
    EXPECT_EQ(md5Answer("a", "bc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace tavox::iax
