#include "delivery.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "utf8.h"

namespace tavox {
namespace {

TEST(DeliveryTest, Utf16Conversion) {
    EXPECT_EQ(toUtf16(""), u"");
    EXPECT_EQ(toUtf16("J\xc3\xb6rg \xe0\xb8\x81 \xf0\x9f\x98\x80"), u"J\u00f6rg \u0e01 \U0001F600");
    // Malformed bytes are marked, not dropped silently or read past.
    EXPECT_EQ(toUtf16("a\xff"
                      "b\xc3"),
              u"a\uFFFDb");
    EXPECT_EQ(toUtf16("\xc0\xaf\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
    // Texts are cut at 255 bytes, never in the middle of a character.
    EXPECT_EQ(toUtf16(std::string(300, 'x')).size(), 255u);
    EXPECT_EQ(toUtf16(std::string(254, 'x') + "\xc3\xb6").size(), 254u);
}

// What the callbacks saw.
struct Seen {
    std::vector<std::u16string> texts;
    std::vector<std::pair<int, int>> levels;
    std::vector<std::u16string> hosts;
    std::vector<int> counts;
    bool nullText = false;
};
Seen seen;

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
    EXPECT_EQ(toUtf8(nullptr), "");
}

TEST(DeliveryTest, EventsReachTheirCallbacks) {
    seen = Seen{};
    const Callbacks callbacks{onLevels, onText, onState, onRegistration};
    deliver(callbacks, TextEvent{text_type::kStatus, -1, ""});
    deliver(callbacks, LevelsEvent{-0.9f, 0.9f});
    deliver(callbacks, LevelsEvent{-12.7f, -99.9f});
    deliver(callbacks, RegistrationEvent{std::string(128, 'h'), 515});
    EXPECT_FALSE(seen.nullText);
    EXPECT_EQ(seen.texts, std::vector<std::u16string>{u""});
    EXPECT_EQ(seen.levels, (std::vector<std::pair<int, int>>{{0, 0}, {-12, -99}}));
    EXPECT_EQ(seen.hosts.at(0).size(), 128u);
    EXPECT_EQ(seen.counts, std::vector<int>{515});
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
                             "IAX_BlindTransferCall"}) {
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    }
    // Nothing else is exported, not even type information of internals.
    FILE* nm = ::popen("nm -D --defined-only " TAVOX_LIBRARY, "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    int others = 0;
    while (std::fgets(line, sizeof line, nm)) {
        const std::string symbol = std::string(line).substr(std::string(line).rfind(' ') + 1);
        if (symbol.rfind("IAX_", 0) != 0 && symbol.rfind("SetClientCallbacks", 0) != 0) {
            ADD_FAILURE() << "exported: " << symbol;
            ++others;
        }
    }
    EXPECT_EQ(::pclose(nm), 0);
    EXPECT_EQ(others, 0);
    ::dlclose(library);
}

}  // namespace
}  // namespace tavox
