#include "devices/serialport.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <QDir>
#include <thread>

#include "support/pty.h"
#include "support/tempdir.h"
#include "support/unreadable.h"

namespace pelora::devices {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

// Waits until count bytes sit in the slave's input, so that one read sees
// them all.
bool waitForPending(const PtyPair& pty, int count) {
    for (int i = 0; i < 200; ++i) {
        if (pty.pendingOnSlave() >= count) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(port.Open(pty.slavePath())) << port.errorText().toStdString();
        ASSERT_TRUE(port.Configure(kX10Baud, kDataBits)) << port.errorText().toStdString();
    }

    PtyPair pty;
    SerialPort port;
};

TEST(SerialPortClosed, EveryOperationFailsWithoutTouchingTheSystem) {
    SerialPort port;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Configure(kX10Baud, kDataBits));
    EXPECT_EQ(port.error(), SerialError::NotOpen);
    EXPECT_FALSE(port.SetTimeouts());
    EXPECT_FALSE(port.Write("x"));
    EXPECT_TRUE(port.Read().isEmpty());
    EXPECT_EQ(port.error(), SerialError::NotOpen);
    EXPECT_FALSE(port.SetRts(true));
    EXPECT_FALSE(port.SetDtr(true));
    EXPECT_FALSE(port.CtsOn());
    EXPECT_FALSE(port.DsrOn());
    EXPECT_FALSE(port.errorText().isEmpty());
}

TEST_F(SerialPortTest, ReadWithNothingWaitingIsEmptyAndNoError) {
    EXPECT_TRUE(port.Read().isEmpty());
    EXPECT_EQ(port.error(), SerialError::None);
}

TEST_F(SerialPortTest, ReadTakesAtMostOneBufferAtATime) {
    QByteArray sent;
    for (int i = 0; i < 150; ++i) {
        sent.append(char(i));
    }
    ASSERT_TRUE(pty.send(sent));
    ASSERT_TRUE(waitForPending(pty, 150));
    const QByteArray first = port.Read();
    const QByteArray second = port.Read();
    EXPECT_EQ(first, sent.left(kTransferBufferSize));
    EXPECT_EQ(second, sent.mid(kTransferBufferSize));
    EXPECT_TRUE(port.Read().isEmpty());
}

TEST_F(SerialPortTest, WritesEveryByteValueAndCutsAtOneHundred) {
    QByteArray allValues;
    for (int i = 0; i < 256; ++i) {
        allValues.append(char(i));
    }
    const struct {
        QByteArray text;
        QByteArray onTheLine;
    } cases[] = {
        {QByteArray("A\0B", 3), QByteArray("A\0B", 3)},
        {QByteArray(120, 'x'), QByteArray(100, 'x')},
        {allValues.mid(156), allValues.mid(156)},  // 0x9C..0xFF, 100 bytes
        {QByteArray(), QByteArray()},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(port.Write(c.text));
        EXPECT_EQ(pty.receive(c.onTheLine.size() + 1, 300ms), c.onTheLine);
    }
}

TEST_F(SerialPortTest, WriteGivesUpWithinItsBoundWhenTheLineIsFull) {
    // Nobody reads the master: the pty's buffer fills and writes must stop
    // waiting after 10 ms plus 1 ms per byte (generous margin for a busy
    // machine).
    const QByteArray block(kTransferBufferSize, 'z');
    bool timedOut = false;
    for (int i = 0; i < 100000 && !timedOut; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool written = port.Write(block);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_LT(took, 2s);
        if (!written) {
            ASSERT_EQ(port.error(), SerialError::TimedOut) << port.errorText().toStdString();
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut);
}

TEST(SerialPortSettings, LineSettingsAreRawAndKeepParityAndStopBits) {
    // The pty driver itself forces 8 bits without parity enable, so what is
    // compared is what the driver reported before Configure.
    const struct {
        tcflag_t before;
        int baud;
    } cases[] = {
        {PARODD | CSTOPB, kX10Baud},
        {CSTOPB, kPhoneBaud},
        {PARODD, kX10Baud},
        {0, kX10Baud},
    };
    for (const auto& c : cases) {
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        termios start{};
        ASSERT_EQ(::tcgetattr(pty.slaveFd(), &start), 0);
        start.c_cflag = (start.c_cflag & ~(PARENB | PARODD | CSTOPB | CSIZE)) | c.before | CS7;
        start.c_lflag |= ICANON | ECHO;
        start.c_iflag |= IXON | ICRNL;
        ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &start), 0);
        ASSERT_EQ(::tcgetattr(pty.slaveFd(), &start), 0);
        const tcflag_t driverHad = start.c_cflag & (PARENB | PARODD | CSTOPB);
        ASSERT_EQ(driverHad & (PARODD | CSTOPB), c.before);

        SerialPort port;
        ASSERT_TRUE(port.Open(pty.slavePath()));
        ASSERT_TRUE(port.Configure(c.baud, kDataBits));
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.slaveFd(), &after), 0);
        EXPECT_EQ(after.c_cflag & (PARENB | PARODD | CSTOPB), driverHad);
        EXPECT_EQ(after.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(after.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(after.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(::cfgetospeed(&after), c.baud == kX10Baud ? speed_t(B4800) : speed_t(B115200));
    }
}

TEST_F(SerialPortTest, RefusesSpeedsAndSizesItDoesNotOffer) {
    EXPECT_FALSE(port.Configure(12345, kDataBits));
    EXPECT_EQ(port.error(), SerialError::Unsupported);
    EXPECT_FALSE(port.Configure(kX10Baud, 9));
    EXPECT_EQ(port.error(), SerialError::Unsupported);
}

TEST_F(SerialPortTest, APtyHasNoModemLinesSoInputsReadOnAndOutputsAreIgnored) {
    EXPECT_TRUE(port.SetRts(true));
    EXPECT_TRUE(port.SetDtr(false));
    EXPECT_TRUE(port.CtsOn());
    EXPECT_TRUE(port.DsrOn());
    EXPECT_EQ(port.error(), SerialError::None);
}

TEST_F(SerialPortTest, APortThatVanishesSaysSoOnEveryOperation) {
    pty.hangUp();
    EXPECT_TRUE(port.Read().isEmpty());
    EXPECT_EQ(port.error(), SerialError::Vanished);
    EXPECT_FALSE(port.Write("x"));
    EXPECT_EQ(port.error(), SerialError::Vanished);
    EXPECT_FALSE(port.CtsOn());
    EXPECT_EQ(port.error(), SerialError::Vanished);
    EXPECT_TRUE(port.errorText().contains(QStringLiteral("gone away")));
    EXPECT_TRUE(port.errorText().contains(pty.slavePath()));
}

TEST_F(SerialPortTest, ASecondOpenOfTheSamePortIsRefusedAsBusy) {
    SerialPort second;
    EXPECT_FALSE(second.Open(pty.slavePath()));
    EXPECT_EQ(second.error(), SerialError::Busy);
    port.Close();
    EXPECT_TRUE(second.Open(pty.slavePath()));
}

TEST(SerialPortOpen, PathsThatAreNoSerialPortGiveDistinctErrors) {
    test::TempDir dir;
    test::writeBytes(dir.file(QStringLiteral("plain")), "text");
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const struct {
        QString path;
        SerialError error;
        const char* words;
    } cases[] = {
        {dir.file(QStringLiteral("missing")), SerialError::NoSuchPort, "no serial device"},
        {dir.file(QStringLiteral("plain")), SerialError::NotATty, "not a serial port"},
        {dir.file(QStringLiteral("folder")), SerialError::NotATty, "not a serial port"},
        {QStringLiteral("/dev/null"), SerialError::NotATty, "not a serial port"},
    };
    for (const auto& c : cases) {
        SerialPort port;
        EXPECT_FALSE(port.Open(c.path)) << c.path.toStdString();
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.error(), c.error) << c.path.toStdString();
        EXPECT_TRUE(port.errorText().contains(QString::fromLatin1(c.words)))
            << port.errorText().toStdString();
        EXPECT_TRUE(port.errorText().contains(c.path));
    }
}

TEST(SerialPortOpen, APortTheUserMayNotOpenSaysWhichGroupToJoin) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    test::FileRightsEnforced enforced;
    if (!test::makeUnreadable(pty.slavePath())) {
        GTEST_SKIP() << "this process reads files whatever their rights";
    }
    SerialPort port;
    const bool opened = port.Open(pty.slavePath());
    test::makeReadable(pty.slavePath());
    EXPECT_FALSE(opened);
    EXPECT_EQ(port.error(), SerialError::NoPermission);
    EXPECT_TRUE(port.errorText().contains(QStringLiteral("group")))
        << port.errorText().toStdString();
    EXPECT_TRUE(port.errorText().contains(QStringLiteral("usermod")));
}

}  // namespace
}  // namespace pelora::devices
