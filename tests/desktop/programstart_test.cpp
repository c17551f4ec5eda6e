#include "desktop/programstart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "support/tempdir.h"

namespace pelora::desktop {
namespace {

using namespace std::chrono_literals;

TEST(ProgramStartTest, CommandLinesSplitAsAShellWouldWithoutItsLanguage) {
    const struct {
        const char* line;
        QStringList arguments;
    } cases[] = {
        {"radio", {"radio"}},
        {"  play  -q\tsong.wav ", {"play", "-q", "song.wav"}},
        {"\"/opt/my radio/radio\" --station 'Radio One'",
         {"/opt/my radio/radio", "--station", "Radio One"}},
        {"say a\\ b", {"say", "a b"}},
        {"echo \"a \\\"quoted\\\" \\$HOME \\x\"", {"echo", "a \"quoted\" $HOME \\x"}},
        {"echo 'it''s'", {"echo", "its"}},
        {"echo \"\"", {"echo", ""}},
        // What a shell would act on stays plain text.
        {"rm -rf $HOME; reboot | cat > x *",
         {"rm", "-rf", "$HOME;", "reboot", "|", "cat", ">", "x", "*"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const std::optional<QStringList> split = SplitCommandLine(QString::fromUtf8(c.line));
        ASSERT_TRUE(split) << c.line;
        EXPECT_EQ(*split, c.arguments) << c.line;
    }
    for (const char* unclosed : {"echo 'open", "echo \"open", "echo trailing\\"}) {
        EXPECT_FALSE(SplitCommandLine(QString::fromUtf8(unclosed))) << unclosed;
    }
}

class StartDetachedTest : public ::testing::Test {
protected:
    // A script in the temporary folder, executable unless told otherwise.
    QString script(const QString& name, const QByteArray& body, bool executable = true) {
        const QString path = dir.file(name);
        test::writeBytes(path, "#!/bin/sh\n" + body);
        ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
        return path;
    }
    // Waits for a file the started program writes.
    QByteArray waitForFile(const QString& path) {
        for (int i = 0; i < 500 && !QFileInfo::exists(path + ".done"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return test::readBytes(path);
    }
    test::TempDir dir;
};

TEST_F(StartDetachedTest, ProgramRunsInTheFolderWithItsArgumentsAndIsNoChild) {
    const QString program = script("writer.sh",
                                   "printf '%s|%s|%s|%s' \"$1\" \"$2\" \"$(pwd)\" \"$PPID\" > out\n"
                                   "touch out.done\n");
    const StartedProgram started =
        StartDetached({program, "two words", "$HOME;x"}, dir.path(), false);
    ASSERT_TRUE(started.started) << started.error;
    EXPECT_EQ(started.outputFd, -1);
    const QList<QByteArray> fields = waitForFile(dir.file("out")).split('|');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], "two words");
    EXPECT_EQ(fields[1], "$HOME;x");
    EXPECT_EQ(QFileInfo(QString::fromUtf8(fields[2])).canonicalFilePath(),
              QFileInfo(dir.path()).canonicalFilePath());
    EXPECT_NE(fields[3].toLongLong(), static_cast<long long>(::getpid()));
}

TEST_F(StartDetachedTest, ProgramsThatCannotRunAreReported) {
    const QString notExecutable = script("plain.sh", "exit 0\n", false);
    const struct {
        QStringList arguments;
        int error;
    } cases[] = {
        {{dir.file("missing")}, ENOENT}, {{"no-such-program-anywhere"}, ENOENT},
        {{notExecutable}, EACCES},       {{dir.path()}, EACCES},
        {{QString()}, ENOENT},           {{}, ENOENT},
    };
    for (const auto& c : cases) {
        const StartedProgram started = StartDetached(c.arguments, dir.path(), true);
        EXPECT_FALSE(started.started) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(started.error, c.error) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(started.outputFd, -1);
    }
    EXPECT_FALSE(StartDetached({"true"}, dir.file("no-folder"), false).started);
}

TEST_F(StartDetachedTest, CapturedOutputIsReadableUntilTheProgramEnds) {
    const QString program = script("talker.sh", "echo out; echo err >&2\n");
    const StartedProgram started = StartDetached({program}, dir.path(), true);
    ASSERT_TRUE(started.started);
    ASSERT_GE(started.outputFd, 0);
    QByteArray output;
    for (int i = 0; i < 500; ++i) {
        char buffer[64];
        const ssize_t got = ::read(started.outputFd, buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got > 0) {
            output.append(buffer, got);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ::close(started.outputFd);
    EXPECT_EQ(output, "out\nerr\n");
}

}  // namespace
}  // namespace pelora::desktop
