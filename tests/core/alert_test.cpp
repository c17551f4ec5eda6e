#include "core/alert.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

TEST(AlertTest, CallerNumberOfTheDisplay) {
    EXPECT_EQ(CallerNumberOf(QStringLiteral("\"Ann\"<555>")), "555");
    EXPECT_EQ(CallerNumberOf(QStringLiteral("555>")), "555");
    EXPECT_EQ(CallerNumberOf(QStringLiteral("<>")), "");
    EXPECT_EQ(CallerNumberOf(QString()), "");
}

TEST(AlertTest, PhonebookMarksForAutoAnswer) {
    const struct {
        const char* phonebook;
        const char* number;
        bool answered;
    } cases[] = {
        {"[PHONEBOOK]\r\n7,555,Ann,9\r\n[END]\r\n", "555", true},
        {"[PHONEBOOK]\r\n7,555,Ann,1\r\n[END]\r\n", "555", false},
        {"[PHONEBOOK]\r\n7,555,Ann,9\r\n[END]\r\n", "55", false},   // needs both commas
        {"[PHONEBOOK]\r\n7,ab1,Ann,12\r\n[END]\r\n", "AB1", true},  // letter case ignored
        {"[PHONEBOOK]\r\n7,555,Ann\r\n[END]\r\n", "555", false},    // no server field
        {"[PHONEBOOK]\r\n[END]\r\n", "555", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            MarkedForAutoAnswer(QString::fromLatin1(c.phonebook), QString::fromLatin1(c.number)),
            c.answered)
            << c.phonebook << " / " << c.number;
    }
}

}  // namespace
}  // namespace pelora::core
