#include "desktop/singleinstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStringList>
#include <QSysInfo>

#include "support/tempdir.h"

namespace pelora::desktop {
namespace {

// The channel's server needs an event loop to accept and read.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "singleinstance_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);
    }
}

class InstanceChannelTest : public ::testing::Test {
protected:
    InstanceChannelTest() { ensureApplication(); }

    QString socketPath() const { return dir.file(QStringLiteral("phone.sock")); }
    // Serves events until count requests arrived or a second passed.
    void waitFor(qsizetype count) {
        const QDeadlineTimer deadline(1000);
        while (received.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    void listenAsFirst(InstanceChannel& channel) {
        ASSERT_TRUE(channel.listen());
        channel.onRequest([this](const QString& r) { received << r; });
    }

    test::TempDir dir;
    QStringList received;
};

TEST_F(InstanceChannelTest, LaterStartsHandTheirRequestsToTheFirst) {
    InstanceChannel first(socketPath());
    listenAsFirst(first);
    InstanceChannel second(socketPath());
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(second.handOver(QStringLiteral("600/Home?17")));
    // The same request again still arrives; an empty one only brings the
    // phone forward.
    InstanceChannel third(socketPath());
    EXPECT_FALSE(third.listen());
    EXPECT_TRUE(third.handOver(QStringLiteral("600/Home?17")));
    EXPECT_TRUE(third.handOver(QString()));
    waitFor(3);
    EXPECT_EQ(received, (QStringList{"600/Home?17", "600/Home?17", ""}));
}

TEST_F(InstanceChannelTest, OnlyItsUserMayConnect) {
    InstanceChannel first(socketPath());
    listenAsFirst(first);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u);
}

TEST_F(InstanceChannelTest, WhatACrashLeftIsTakenOver) {
    // A copy that was killed leaves its lock, naming a process that is
    // gone, and a socket file nobody listens on.
    const pid_t deadPid = ::fork();
    ASSERT_GE(deadPid, 0);
    if (deadPid == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(deadPid, nullptr, 0), deadPid);
    test::writeBytes(socketPath() + ".lock",
                     QStringLiteral("%1\n%2\n%3\n")
                         .arg(deadPid)
                         .arg(QCoreApplication::applicationName(), QSysInfo::machineHostName())
                         .toUtf8());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath());
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    InstanceChannel next(socketPath());
    listenAsFirst(next);
    InstanceChannel later(socketPath());
    EXPECT_FALSE(later.listen());
    EXPECT_TRUE(later.handOver(QStringLiteral("7/Home?1")));
    waitFor(1);
    EXPECT_EQ(received, QStringList{"7/Home?1"});
}

TEST_F(InstanceChannelTest, OversizedRequestIsDroppedAndTheNextArrives) {
    InstanceChannel first(socketPath());
    listenAsFirst(first);
    QLocalSocket flood;
    flood.connectToServer(socketPath());
    ASSERT_TRUE(flood.waitForConnected(1000));
    flood.write(QByteArray(64 * 1024, 'x'));
    flood.waitForBytesWritten(1000);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    InstanceChannel later(socketPath());
    EXPECT_TRUE(later.handOver(QStringLiteral("600/Home?2")));
    waitFor(1);
    EXPECT_EQ(received, QStringList{"600/Home?2"});
}

TEST_F(InstanceChannelTest, EachDataFolderHasItsOwnPhone) {
    const QString a = dir.file(QStringLiteral("a"));
    const QString b = dir.file(QStringLiteral("b"));
    ASSERT_TRUE(QDir().mkpath(a));
    ASSERT_TRUE(QDir().mkpath(b));
    ASSERT_TRUE(QFile::link(a, dir.file(QStringLiteral("link-to-a"))));
    EXPECT_NE(InstanceChannel::socketPathFor(a), InstanceChannel::socketPathFor(b));
    // The same folder by another name is the same phone.
    EXPECT_EQ(InstanceChannel::socketPathFor(a), InstanceChannel::socketPathFor(a + "/"));
    EXPECT_EQ(InstanceChannel::socketPathFor(a),
              InstanceChannel::socketPathFor(dir.file(QStringLiteral("link-to-a"))));
}

}  // namespace
}  // namespace pelora::desktop
