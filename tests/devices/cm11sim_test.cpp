#include "cm11sim.h"

#include <gtest/gtest.h>

namespace pelora::cm11sim {
namespace {

// Feeds the computer's bytes one by one; returns the interface's answers.
QString exchange(Interface& interface, const QByteArray& sent) {
    QByteArray answers;
    for (const char byte : sent) {
        answers += interface.Receive(uint8_t(byte));
    }
    return HexBytes(answers);
}

TEST(Cm11Simulator, AnswersTheComputerAsTheInterfaceDoes) {
    const struct {
        Options options;
        QByteArray sent;
        const char* answers;
        const char* command;
    } cases[] = {
        {{}, QByteArray("\x04\x2B\x00\x06\x22\x00", 6), "2F 55 28 55", "C12 on"},
        {{}, QByteArray("\x3C\xF6\x00\x3E\xF4\x00", 6), "32 55 32 55", "J1 dim 7"},
        // A stray acknowledgement before the header is ignored.
        {{}, QByteArray("\x00\x04\x66\x00\x06\x63\x00", 7), "6A 55 69 55", "A1 off"},
        {{.uploadPolls = 1}, QByteArray("\x04\x2B\xC3", 3), "5A 02 00 6E", nullptr},
        {{.timeRequests = 1},
         QByteArray("\x04\x2B\x9B\x00\x00\x00\x00\x00\x07\x00", 10),
         "A5 55",
         nullptr},
        {{.badChecksums = 1}, QByteArray("\x04\x2B", 2), "30", nullptr},
        {{.silent = true}, QByteArray("\x04\x2B\x00", 3), "", nullptr},
    };
    for (const auto& c : cases) {
        Interface interface(c.options);
        EXPECT_EQ(exchange(interface, c.sent), QString::fromLatin1(c.answers));
        EXPECT_EQ(interface.commands(),
                  c.command ? QStringList{QString::fromLatin1(c.command)} : QStringList());
    }
}

}  // namespace
}  // namespace pelora::cm11sim
