#include "gsmsim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace pelora::gsmsim {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; only reached when something is wrong.
constexpr auto kPatience = 10s;

// The program's end of the line, opened by path with plain POSIX calls.
class Port {
public:
    explicit Port(const QString& path) {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) {
            termios raw{};
            ::tcgetattr(fd_, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(fd_, TCSANOW, &raw);
        }
    }
    ~Port() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool ok() const { return fd_ >= 0; }

    bool send(const QByteArray& bytes) {
        return ::write(fd_, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    }

    // Everything read until it ends with ending, or what came before the
    // line failed or the patience ran out.
    QByteArray receiveUntil(const QByteArray& ending) {
        QByteArray got;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!got.endsWith(ending) && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                failed_ = true;
                break;
            }
            got.append(buffer, n);
        }
        return got;
    }

    // Whether a read fails (or ends) instead of bringing data.
    bool readFails() {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, int(std::chrono::milliseconds(kPatience).count())) <= 0) {
            return false;
        }
        char byte = 0;
        return ::read(fd_, &byte, 1) <= 0;
    }

    bool failed() const { return failed_; }

private:
    int fd_ = -1;
    bool failed_ = false;
};

TEST(GsmSimulatorTest, EchoesAndAnswersModelAndFontCode) {
    PtyPhone phone;
    ASSERT_TRUE(phone.ok());
    Port port(phone.slavePath());
    ASSERT_TRUE(port.ok());

    ASSERT_TRUE(port.send("AT+CGMM\r\n"));
    EXPECT_EQ(port.receiveUntil("OK\r\n"), QByteArray("AT+CGMM\r\r\nAAB-1022011-BV\r\n\r\nOK\r\n"));
    ASSERT_TRUE(port.send("at*efos?\r"));
    EXPECT_EQ(port.receiveUntil("OK\r\n"), QByteArray("at*efos?\r\r\n*EFOS: 1\r\n\r\nOK\r\n"));
    ASSERT_TRUE(port.send("\r\nATE1\r"));
    EXPECT_EQ(port.receiveUntil("OK\r\n"), QByteArray("ATE1\r\r\nOK\r\n"));

    EXPECT_TRUE(phone.waitForCommandCount(QStringLiteral("AT"), 3, kPatience));
    EXPECT_EQ(phone.commands(), QStringList({"AT+CGMM", "at*efos?", "ATE1"}));
}

TEST(GsmSimulatorTest, OptionsChangeTheAnswers) {
    PtyPhone phone({.model = QStringLiteral("T68"),
                    .fontCode = std::nullopt,
                    .lowerCaseOk = true,
                    .echo = false,
                    .silentTo = {QStringLiteral("AT*ECAM")}});
    ASSERT_TRUE(phone.ok());
    Port port(phone.slavePath());
    ASSERT_TRUE(port.ok());

    ASSERT_TRUE(port.send("AT*EFOS?\r"));
    EXPECT_EQ(port.receiveUntil("ok\r\n"), QByteArray("\r\nok\r\n"));
    ASSERT_TRUE(port.send("AT+CGMM\r"));
    EXPECT_EQ(port.receiveUntil("ok\r\n"), QByteArray("\r\nT68\r\n\r\nok\r\n"));
    // The ignored command would have been answered before the one after it.
    ASSERT_TRUE(port.send("at*ecam=1\rAT+CMER=3,2,0,0,0\r"));
    EXPECT_EQ(port.receiveUntil("ok\r\n"), QByteArray("\r\nok\r\n"));

    EXPECT_TRUE(phone.waitForCommand(QStringLiteral("AT+CMER"), kPatience));
    EXPECT_EQ(phone.commands(),
              QStringList({"AT*EFOS?", "AT+CGMM", "at*ecam=1", "AT+CMER=3,2,0,0,0"}));
}

TEST(GsmSimulatorTest, RecordsADisplayTextThatArrivesInPieces) {
    PtyPhone phone;
    ASSERT_TRUE(phone.ok());
    Port port(phone.slavePath());
    ASSERT_TRUE(port.ok());

    const QByteArray pieces[] = {"AT*EAID=1,2,\"Call 'Bob'", " <123> now", "?\"\r\n"};
    for (const QByteArray& piece : pieces) {
        ASSERT_TRUE(port.send(piece));
        // Gives the phone a chance to read each piece on its own.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(port.receiveUntil("OK\r\n"),
              QByteArray("AT*EAID=1,2,\"Call 'Bob' <123> now?\"\r\r\nOK\r\n"));
    EXPECT_TRUE(phone.waitForCommand(QStringLiteral("AT*EAID"), kPatience));
    EXPECT_EQ(phone.displayTexts(), QStringList({"Call 'Bob' <123> now?"}));
}

TEST(GsmSimulatorTest, AssemblesCommandsWhereverTheyAreCut) {
    const QByteArray line = "at*eaid=1,2,\"A 'b' <c>\"\r\nAT\r";
    for (qsizetype first = 0; first <= line.size(); ++first) {
        for (qsizetype second = first; second <= line.size(); ++second) {
            Phone phone{Options{}};
            QStringList log;
            QByteArray answer = phone.receive(line.left(first), &log);
            answer += phone.receive(line.mid(first, second - first), &log);
            answer += phone.receive(line.mid(second), &log);
            EXPECT_EQ(answer, QByteArray("at*eaid=1,2,\"A 'b' <c>\"\r\r\nOK\r\nAT\r\r\nOK\r\n"));
            EXPECT_EQ(phone.displayTexts(), QStringList({"A 'b' <c>"}));
            EXPECT_EQ(log,
                      QStringList({"> at*eaid=1,2,\"A 'b' <c>\"", "display: A 'b' <c>", "> AT"}));
        }
    }
}

TEST(GsmSimulatorTest, ReportsKeysAndTheAccessoryMenu) {
    PtyPhone phone;
    ASSERT_TRUE(phone.ok());
    Port port(phone.slavePath());
    ASSERT_TRUE(port.ok());

    phone.pressKey(QStringLiteral("e"));
    EXPECT_EQ(port.receiveUntil("+CKEV: e,0\r\n"),
              QByteArray("\r\n+CKEV: e,1\r\n\r\n+CKEV: e,0\r\n"));
    phone.sendKey(QStringLiteral("5"), true);
    phone.openAccessory();
    phone.sendRaw("\r\nRING\r\n");
    EXPECT_EQ(port.receiveUntil("RING\r\n"),
              QByteArray("\r\n+CKEV: 5,1\r\n\r\n*EAAI\r\n\r\nRING\r\n"));
}

TEST(GsmSimulatorTest, HangingUpMakesTheProgramsReadsFail) {
    PtyPhone phone;
    ASSERT_TRUE(phone.ok());
    Port port(phone.slavePath());
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(port.send("AT\r"));
    ASSERT_EQ(port.receiveUntil("OK\r\n"), QByteArray("AT\r\r\nOK\r\n"));

    phone.hangUp();
    EXPECT_TRUE(port.readFails());
    phone.pressKey(QStringLiteral("e"));  // goes nowhere, and does no harm
    phone.hangUp();
}

TEST(GsmSimulatorTest, OutlivesTheProgramClosingThePort) {
    PtyPhone phone;
    ASSERT_TRUE(phone.ok());
    {
        Port first(phone.slavePath());
        ASSERT_TRUE(first.send("AT\r"));
        ASSERT_EQ(first.receiveUntil("OK\r\n"), QByteArray("AT\r\r\nOK\r\n"));
    }
    Port second(phone.slavePath());
    ASSERT_TRUE(second.send("AT+CGMM\r"));
    EXPECT_EQ(second.receiveUntil("OK\r\n"),
              QByteArray("AT+CGMM\r\r\nAAB-1022011-BV\r\n\r\nOK\r\n"));
    EXPECT_FALSE(second.failed());
}

}  // namespace
}  // namespace pelora::gsmsim
