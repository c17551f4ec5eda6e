#include "core/commandline.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

TEST(CommandLineTest, LinksAndSwitches) {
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
        {{"/d"}, "", "", true, false, false, false},
        {{"-m", "/U", "-n"}, "", "", false, true, true, true},
        {{"/debug"}, "", "", false, false, false, false},
        {{"\"pelora://5/Work\"", "/d"}, "5", "Work", true, false, false, false},
        // Arguments past the fifth are not read.
        {{"/x", "/x", "/x", "/x", "/x", "/d"}, "", "", false, false, false, false},
        // A short first argument ends the step.
        {{"x", "/d"}, "", "", false, false, false, false},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = ParseCommandLine(c.args);
        const std::string shown = c.args.join(' ').toStdString();
        EXPECT_EQ(parsed.urlNumber, c.number) << shown;
        EXPECT_EQ(parsed.urlAlias, c.alias) << shown;
        EXPECT_EQ(parsed.debugMode, c.debug) << shown;
        EXPECT_EQ(parsed.startMinimized, c.minimized) << shown;
        EXPECT_EQ(parsed.handsetEnabled, c.handset) << shown;
        EXPECT_EQ(parsed.noEngineThread, c.noThread) << shown;
    }
}

}  // namespace
}  // namespace pelora::core
