/*
 * Checks how texts and events cross to the program. toUtf16 keeps valid UTF-8 as UTF-8, reads
 * anything else as Windows-1252 and cuts at a byte limit, and toUtf8 converts back. deliver routes
 * each event to its member of Callbacks; the plain callback functions here record into the global
 * seen, which each test reading it resets first. A text no callback took goes to fd 2 only while
 * SetTextEcho is on, captured by errorOutputOf. The last test loads the library and uses dlsym and
 * nm to check that only the API names are exported.
 */
#include "delivery.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "utf8.h"

namespace tavox {
namespace {

// The choice covers the whole text: one invalid sequence turns every byte into its own
// Windows-1252 character. In "\xe0\x80\xaf" the overlong form fails, so 0x80 becomes the euro sign
// U+20AC, while 0x81, undefined there, keeps the value U+0081.
TEST(DeliveryTest, Utf8TextsStayUtf8AndOthersAreWindows1252) {
    const struct {
        std::string text;
        std::u16string expected;
    } cases[] = {
        {"", u""},
        {"J\xc3\xb6rg \xe0\xb8\x81 \xf0\x9f\x98\x80", u"J\u00f6rg \u0e01 \U0001F600"},
        {"J\xfcrgen", u"J\u00fcrgen"},
        // Where Windows-1252 differs from Latin-1, and a byte it leaves undefined.
        {"\x80 \x93q\x94 \x9f \x81", u"\u20ac \u201cq\u201d \u0178 \u0081"},
        // One bad byte makes the whole text Windows-1252, its UTF-8 part too.
        {"Zo\xc3\xab \xe9", u"Zo\u00c3\u00ab \u00e9"},
        {"a\xff"
         "b",
         u"a\u00ffb"},
        {"a\xc3"
         "b",
         u"a\u00c3b"},
        {"\xa9", u"\u00a9"},
        // Cut short by the text's own end, not by the limit.
        {"b\xc3", u"b\u00c3"},
        // Overlong forms, a surrogate and a code point past U+10FFFF.
        {"\xc0\xaf", u"\u00c0\u00af"},
        {"\xe0\x80\xaf", u"\u00e0\u20ac\u00af"},
        {"\xed\xa0\x80", u"\u00ed\u00a0\u20ac"},
        {"\xf4\x90\x80\x80", u"\u00f4\u0090\u20ac\u20ac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf16(c.text), c.expected) << c.text;
    }
}

// The limit counts UTF-8 bytes. 254 x's plus the 3-byte euro would need 257 bytes, past 255, so
// the euro is dropped whole and 254 characters remain.
TEST(DeliveryTest, TextsAreCutAtTheLimitNeverInsideACharacter) {
    constexpr size_t kDefaultLimit = 255;
    const std::string longAscii(2 * kDefaultLimit, 'x');
    const std::string euroAcrossTheLimit = std::string(kDefaultLimit - 1, 'x') + "\xe2\x82\xac";
    EXPECT_EQ(toUtf16(longAscii), std::u16string(kDefaultLimit, u'x'));
    EXPECT_EQ(toUtf16(euroAcrossTheLimit), std::u16string(kDefaultLimit - 1, u'x'));

    // In "ab\xc3\xb6" a limit of 3 falls inside the two-byte ö, so it is dropped; a limit of 4
    // holds it. In Windows-1252 text one byte is one character, so "J\xfcrgen" at 3 gives 3
    // characters.
    const struct {
        std::string text;
        size_t limit;
        std::u16string expected;
    } cases[] = {
        {"ab\xc3\xb6", 3, u"ab"},
        {"ab\xc3\xb6", 4, u"ab\u00f6"},
        {"ab\xf0\x9f\x98\x80", 5, u"ab"},
        // Not a character the limit cut: the byte after it is no continuation.
        {"ab\xc3x", 3, u"ab\u00c3"},
        {"J\xfcrgen", 3, u"J\u00fcr"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf16(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    }
}

// What the callbacks saw.
struct Seen {
    std::vector<std::u16string> texts;
    std::vector<std::pair<int, int>> levels;
    std::vector<std::u16string> hosts;
    std::vector<std::u16string> users;
    std::vector<int> counts;
    // Kept apart from texts because onText stores a null message as an empty string, which texts
    // alone could not tell apart.
    bool nullText = false;
};
// The callbacks take no context argument, so they can only record into this global.
Seen seen;

// Returning 1 marks the event as taken, which keeps deliver from echoing it.
int onLevels(int input, int output) {
    seen.levels.emplace_back(input, output);
    return 1;
}
int onText(int, int, const char16_t* message) {
    seen.nullText = seen.nullText || message == nullptr;
    seen.texts.emplace_back(message ? message : u"");
    return 1;
}
int onState(int, int, int, const char16_t*, const char16_t*, const char16_t*, const char16_t*) {
    return 1;
}
int onRegistration(const char16_t* host, int count) {
    seen.hosts.emplace_back(host);
    seen.counts.push_back(count);
    return 1;
}
// Records the user, then forwards host and count so hosts and counts fill as with onRegistration
// alone.
int onAccountRegistration(const char16_t* host, const char16_t* user, int count) {
    seen.users.emplace_back(user);
    return onRegistration(host, count);
}

TEST(DeliveryTest, Utf16BackToUtf8) {
    // Every plane survives the way there and back; a lone surrogate becomes
    // the replacement character.
    for (const std::string text : {"Ann", "Zoë", "ţară", "ทดสอบ", "call \xF0\x9F\x93\x9E"}) {
        EXPECT_EQ(toUtf8(toUtf16(text).c_str()), text);
    }
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(toUtf8(lone),
              "a\xEF\xBF\xBD"
              "b");
    // A null pointer gives an empty string.
    EXPECT_EQ(toUtf8(nullptr), "");
}

TEST(DeliveryTest, EventsReachTheirCallbacks) {
    seen = Seen{};
    const Callbacks callbacks{onLevels, onText, onState, onRegistration};
    // An empty status text must still arrive as a non-null empty string.
    deliver(callbacks, TextEvent{text_type::kStatus, -1, ""});
    // Levels are truncated toward zero: -0.9 and 0.9 both give 0, -12.7 gives -12 and -99.9 gives
    // -99.
    deliver(callbacks, LevelsEvent{-0.9f, 0.9f});
    deliver(callbacks, LevelsEvent{-12.7f, -99.9f});
    // A 128-character host must arrive whole. With no accountRegistration set, the event goes to
    // onRegistration and the user name is not passed on.
    deliver(callbacks, RegistrationEvent{std::string(128, 'h'), "alice", 515});
    EXPECT_FALSE(seen.nullText);
    EXPECT_EQ(seen.texts, std::vector<std::u16string>{u""});
    EXPECT_EQ(seen.levels, (std::vector<std::pair<int, int>>{{0, 0}, {-12, -99}}));
    EXPECT_EQ(seen.hosts.at(0).size(), 128u);
    EXPECT_TRUE(seen.users.empty());
    EXPECT_EQ(seen.counts, std::vector<int>{515});
}

TEST(DeliveryTest, TheAccountCallbackTakesRegistrationsWhenSet) {
    seen = Seen{};
    Callbacks callbacks{onLevels, onText, onState, onRegistration};
    callbacks.accountRegistration = onAccountRegistration;
    deliver(callbacks, RegistrationEvent{"pbx", "bob", 3});
    EXPECT_EQ(seen.hosts, std::vector<std::u16string>{u"pbx"});
    EXPECT_EQ(seen.users, std::vector<std::u16string>{u"bob"});
    EXPECT_EQ(seen.counts, std::vector<int>{3});
}

// Returning 0 leaves the text untaken: deliver returns that 0 and, with the echo on, writes the
// text to fd 2.
int untaken(int, int, const char16_t*) {
    return 0;
}

// What f writes on the error output (fd 2).
std::string errorOutputOf(const std::function<void()>& f) {
    // Flushed first so output buffered earlier does not land in the capture.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    // fd 2 is saved so it can be restored after f.
    const int saved = ::dup(2);
    ::dup2(::fileno(capture), 2);
    f();
    // Flushed again before restoring, so whatever f left in stderr's buffer reaches the temporary
    // file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string written;
    // The file position sits at the end after writing, so it is rewound before reading.
    std::rewind(capture);
    for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) {
        written.push_back(static_cast<char>(c));
    }
    std::fclose(capture);
    return written;
}

// The cases run false, true, false to show the echo switching off again. An echoed line carries
// the "IAXCLIENT: " prefix and a newline.
TEST(DeliveryTest, UntakenTextsReachTheErrorOutputOnlyWhileTheEchoIsOn) {
    const Callbacks callbacks{onLevels, untaken, onState, onRegistration};
    const TextEvent text{text_type::kStatus, -1, "RegReplyOk from host: 127.0.0.1(60)"};
    const struct {
        bool echo;
        std::string expected;
    } cases[] = {
        {false, ""},
        {true, "IAXCLIENT: RegReplyOk from host: 127.0.0.1(60)\n"},
        {false, ""},
    };
    for (const auto& c : cases) {
        SetTextEcho(c.echo);
        EXPECT_EQ(errorOutputOf([&] { EXPECT_EQ(deliver(callbacks, text), 0); }), c.expected)
            << c.echo;
    }
    // A text the program took is never echoed.
    SetTextEcho(true);
    const Callbacks taking{onLevels, onText, onState, onRegistration};
    EXPECT_EQ(errorOutputOf([&] { deliver(taking, text); }), "");
    // Turned off so later tests write nothing to fd 2.
    SetTextEcho(false);
}

TEST(ExportsTest, OnlyTheApiIsVisible) {
    // Kept loaded: unloading it would orphan what its dependencies allocate
    // at load time, which the leak checker then reports.
    void* library = ::dlopen(TAVOX_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name : {"IAX_EnableDebug",
                             "IAX_DisableDebug",
                             "IAX_Initialize",
                             "IAX_Shutdown",
                             "IAX_SetFormats",
                             "IAX_SetCallerID",
                             "IAX_ProcessCalls",
                             "IAX_StartProcessingThread",
                             "IAX_StopProcessingThread",
                             "IAX_Call",
                             "IAX_Register",
                             "IAX_AnswerCall",
                             "IAX_DumpAllCalls",
                             "IAX_DumpCall",
                             "IAX_RejectCall",
                             "IAX_SendDTMF",
                             "IAX_milliSleep",
                             "IAX_SetSilenceThreshold",
                             "IAX_SetAudioOutput",
                             "IAX_SelectCall",
                             "IAX_AudioDevicesGetSatus",
                             "IAX_AudioDevicesGetOne",
                             "IAX_AudioDevicesSet",
                             "IAX_SetEventCallback",
                             "SetClientCallbacks",
                             "IAX_GetFilters",
                             "IAX_SetFilters",
                             "IAX_BlindTransferCall",
                             "IAX_SetAccountRegistrationCallback"}) {
        // Each API name must resolve in the loaded library.
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    }
    // Nothing else is exported, not even type information of internals.
    FILE* nm = ::popen("nm -D --defined-only " TAVOX_LIBRARY, "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    int others = 0;
    while (std::fgets(line, sizeof line, nm)) {
        // The symbol name is the last field of an nm line, after its last space, and keeps the
        // line's newline, hence the "\n" in the next comparison.
        const std::string symbol = std::string(line).substr(std::string(line).rfind(' ') + 1);
        // The symbol version's own name is listed too: no interface.
        if (symbol == "TAVOX_1\n") {
            continue;
        }
        // rfind with position 0 tests for a prefix: anything not starting with IAX_ or
        // SetClientCallbacks counts as a leak.
        if (symbol.rfind("IAX_", 0) != 0 && symbol.rfind("SetClientCallbacks", 0) != 0) {
            ADD_FAILURE() << "exported: " << symbol;
            ++others;
        }
    }
    // Zero means nm ran and exited cleanly, so an empty listing cannot pass unnoticed.
    EXPECT_EQ(::pclose(nm), 0);
    EXPECT_EQ(others, 0);
    ::dlclose(library);
}

}  // namespace
}  // namespace tavox
