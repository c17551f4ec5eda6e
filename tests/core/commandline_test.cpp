#include "core/commandline.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

TEST(CommandLineTest, LinksAndSwitches) {
    // Each row lists the arguments and the fields expected after parsing; an empty number and
    // alias means no link was taken. A link without a number sets neither field, and a trailing
    // slash stays part of the alias.
    const struct {
        QStringList args;
        const char* number;
        const char* alias;
        bool debug, minimized, handset, noThread;
    } cases[] = {
        {{}, "", "", false, false, false, false},
        {{"\"pelora://200/Home\""}, "200", "Home", false, false, false, false},
        {{"pelora://200/Home"}, "200", "Home", false, false, false, false},
        {{"\"pelora://200/Home/\""}, "200", "Home/", false, false, false, false},
        {{"\"pelora:///Home\""}, "", "", false, false, false, false},
        // Browsers percent-encode what a URL may not hold.
        {{"pelora://200/My%20Office"}, "200", "My Office", false, false, false, false},
        {{"/d"}, "", "", true, false, false, false},
        {{"-m", "/U", "-n"}, "", "", false, true, true, true},
        {{"/debug"}, "", "", false, false, false, false},
        {{"\"pelora://5/Work\"", "/d"}, "5", "Work", true, false, false, false},
        // Arguments past the fifth are not read.
        {{"/x", "/x", "/x", "/x", "/x", "/d"}, "", "", false, false, false, false},
        // A short first argument ends the step.
        {{"x", "/d"}, "", "", false, false, false, false},
    };
    // Every row is parsed on its own, so no switch carries over from an earlier row.
    for (const auto& c : cases) {
        const CommandLine parsed = ParseCommandLine(c.args);
        // The joined arguments go into every failure message so a failing row can be told apart.
        const std::string shown = c.args.join(' ').toStdString();
        EXPECT_EQ(parsed.urlNumber, c.number) << shown;
        EXPECT_EQ(parsed.urlAlias, c.alias) << shown;
        EXPECT_EQ(parsed.debugMode, c.debug) << shown;
        EXPECT_EQ(parsed.startMinimized, c.minimized) << shown;
        EXPECT_EQ(parsed.handsetEnabled, c.handset) << shown;
        EXPECT_EQ(parsed.noEngineThread, c.noThread) << shown;
    }
}

TEST(CommandLineTest, LaterStartHandsOverTheLinkAsGiven) {
    // The message is the link text after the scheme, without quotes, followed by "?" and the
    // nonce. The link is passed on even when malformed, and is not checked here. Without a link
    // the message is empty.
    const struct {
        QStringList args;
        const char* message;  // nonce 42
    } cases[] = {
        {{"\"pelora://200/Home\""}, "200/Home?42"},
        {{"pelora:///Home"}, "/Home?42"},  // malformed: the running copy says so
        {{"pelora://12ab/Home", "/d"}, "12ab/Home?42"},
        {{}, ""},      // no link: the running copy only comes forward
        {{"/m"}, ""},  // switches stay with the start that got them
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallRequestMessage(ParseCommandLine(c.args), 42), c.message)
            << c.args.join(' ').toStdString();
    }
}

// Parsing trims surrounding spaces, drops the nonce after "?" and percent-decodes the alias. It
// gives no request when the "?", the "/", the number or the alias is missing.
TEST(CommandLineTest, RunningCopyReadsTheRequest) {
    const struct {
        const char* message;
        const char* number;  // nullptr: malformed
        const char* alias;
    } cases[] = {
        {"200/Home?42", "200", "Home"},
        {"  200/Home?7  ", "200", "Home"},
        {"200/My%20Office?1", "200", "My Office"},
        {"200/Home/?1", "200", "Home/"},  // matches no server later
        {"200/Home", nullptr, nullptr},   // no "?"
        {"/Home?1", nullptr, nullptr},    // no number
        {"200/?1", nullptr, nullptr},     // no alias
        {"200?1", nullptr, nullptr},      // no "/"
        {"?1", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<CallRequest> request = ParseCallRequest(QString::fromUtf8(c.message));
        if (c.number == nullptr) {
            EXPECT_FALSE(request) << c.message;
            continue;
        }
        // ASSERT stops this row before the optional is dereferenced below.
        ASSERT_TRUE(request) << c.message;
        EXPECT_EQ(request->number, c.number) << c.message;
        EXPECT_EQ(request->alias, c.alias) << c.message;
    }
}

}  // namespace
}  // namespace pelora::core
