/*
 * Feeds table rows to the pure call-control helpers and compares each result: how a server record
 * and a typed number become a dial string, which texts from outside the keypad count as dialable
 * numbers, which format codes have a codec name, what a host text resolves to and which port it
 * yields. Each failing row streams its input into the message, so the report names the row that
 * broke. Name resolution goes through the system resolver, so the ResolveHost checks depend on the
 * machine's name lookup.
 */
#include "core/callcontrol.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

// A context of only spaces counts as no context, so the third row gets no "@context" suffix. A
// number that already holds "@" or "/" goes through unchanged, even when the server has a context.
TEST(CallControlTest, DialStrings) {
    const ServerRecord plain{"Home", "pbx.example", "alice", "s3cret", "", ""};
    const ServerRecord withContext{"Home", "pbx.example", "alice", "s3cret", "internal", ""};
    const ServerRecord blankContext{"Home", "pbx.example", "alice", "s3cret", "  ", ""};
    const struct {
        const ServerRecord* server;
        const char* number;
        const char* dial;
    } cases[] = {
        {&plain, "200", "alice:s3cret@pbx.example/200"},
        {&withContext, "200", "alice:s3cret@pbx.example/200@internal"},
        {&blankContext, "200", "alice:s3cret@pbx.example/200"},
        // A full address is dialled as typed; no credentials are added.
        {&withContext, "bob@other.example/300", "bob@other.example/300"},
    };
    // The engine splits at the last "/", so a secret may hold "/" and "@".
    const ServerRecord slashSecret{"Home", "pbx.example:4570", "alice", "pa/ss@x", "", ""};
    // The credentials come first and the host keeps its own port before the "/", so the "/" and
    // "@" in the secret sit to the left of the last "/" and do not move the split.
    EXPECT_EQ(DialStringFor(slashSecret, "600"), "alice:pa/ss@x@pbx.example:4570/600");
    for (const auto& c : cases) {
        EXPECT_EQ(DialStringFor(*c.server, c.number), c.dial) << c.number;
    }
}

// After the surrounding whitespace is trimmed, only ASCII digits pass, with an optional leading
// "+" and the "*" and "#" signs. At least one digit must be present, so "+" and "*#" fail. Inner
// spaces, a "+" after the start, line breaks, "@", "/" and non-ASCII digits all give nullopt.
TEST(CallControlTest, NumbersFromOutsideTheKeyboard) {
    const struct {
        const char* text;
        std::optional<QString> number;
    } cases[] = {
        {"600", "600"},
        {" 600\r\n", "600"},
        {"+4930123", "+4930123"},
        {"*97#", "*97#"},
        {"0", "0"},
        // Too long for a 64-bit integer, and still a number.
        {"123456789012345678901234", "123456789012345678901234"},
        {"-600", std::nullopt},
        {"6+00", std::nullopt},
        {"600\n601", std::nullopt},
        {"60 0", std::nullopt},
        {"600@evil.example", std::nullopt},
        {"600/x", std::nullopt},
        {"*#", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"\xd9\xa6\xd9\xa0\xd9\xa0", std::nullopt},  // Arabic-Indic digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DialableNumber(QString::fromUtf8(c.text)), c.number) << c.text;
    }
}

// Only single known format bits have a name. 16 is unknown, 0 is no format, and 6 is 2|4, two bits
// at once, so all three give an empty name.
TEST(CallControlTest, CodecNames) {
    const struct {
        int format;
        const char* name;
    } cases[] = {{2, "GSM"},     {4, "uLaw"}, {8, "aLaw"}, {512, "Speex"},
                 {1024, "iLBC"}, {16, ""},    {0, ""},     {6, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(CodecName(c.format), c.name) << c.format;
    }
}

// A port suffix is stripped before lookup. A host that cannot be resolved, and an empty text, both
// give an empty string rather than an error.
TEST(CallControlTest, ResolveHost) {
    EXPECT_EQ(ResolveHost("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveHost("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveHost("localhost:4570"), "127.0.0.1");
    EXPECT_EQ(ResolveHost("no-such-host.invalid"), "");
    EXPECT_EQ(ResolveHost(""), "");
}

// The default 4569 comes back when the suffix is missing, zero, above 65535 or not numeric. It
// also comes back when the text holds more than one colon, since such a text is not read as host
// and port.
TEST(CallControlTest, PortOfAHostText) {
    const struct {
        const char* host;
        int port;
    } cases[] = {
        {"pbx", 4569},       {"pbx:4570", 4570}, {"10.0.0.2:5000", 5000}, {"pbx:0", 4569},
        {"pbx:70000", 4569}, {"pbx:abc", 4569},  {"::1", 4569},  // not a host with a port
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortOf(QString::fromLatin1(c.host)), c.port) << c.host;
    }
}

}  // namespace
}  // namespace pelora::core
