#include "devices/x10devices.h"

#include <gtest/gtest.h>

namespace pelora::devices {
namespace {

X10DeviceTable tableOf(const char* section) {
    return ReadX10DeviceTable(
        storage::ProfileText::parse(QStringLiteral("[X10]\r\n") + QString::fromUtf8(section)));
}

TEST(X10Codes, HouseAndUnitIndexesMapToTheirFourBitCodes) {
    const uint8_t expected[16] = {6, 14, 2, 10, 1, 9, 5, 13, 7, 15, 3, 11, 0, 8, 4, 12};
    for (int index = 1; index <= 16; ++index) {
        EXPECT_EQ(X10Code(index), expected[index - 1]) << index;
    }
    EXPECT_FALSE(X10Code(0));
    EXPECT_FALSE(X10Code(17));
}

TEST(X10Codes, CommandWordsAndDimSteps) {
    const struct {
        const char* word;
        std::optional<X10Function> function;
    } words[] = {
        {"all-u-off", X10Function::AllUnitsOff},
        {"All-L-On", X10Function::AllLightsOn},
        {"ON", X10Function::On},
        {"off", X10Function::Off},
        {"Dim", X10Function::Dim},
        {"bri", X10Function::Bright},
        {"all-l-off", X10Function::AllLightsOff},
        {"bright", std::nullopt},
        {"on ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& w : words) {
        EXPECT_EQ(X10FunctionFromWord(QString::fromLatin1(w.word)), w.function) << w.word;
    }
    const struct {
        int percent;
        int steps;
    } dims[] = {{0, 0}, {kX10ActionDimPercent, 7}, {50, 11}, {100, 22}, {-5, 0}, {250, 22}};
    for (const auto& d : dims) {
        EXPECT_EQ(X10DimSteps(d.percent), d.steps) << d.percent;
    }
}

TEST(X10DeviceTableReading, SlotsFillTheTableByTheirRules) {
    const X10DeviceTable table = tableOf(
        "X1=a,Short code\r\n"
        "X2=b3,First name\r\n"
        "X3=B3,Second name\r\n"
        "X4=q1,Beyond P\r\n"
        "X5=a17,Beyond 16\r\n"
        "X6=a0,Unit zero\r\n"
        "X7=ax,No number\r\n"
        "X8=\r\n"
        "X9=p16,A name longer than twenty\r\n"
        "X10=C12,Garden lights\r\n"
        "X11=no comma here\r\n"
        "X12=d4,Never read\r\n");
    EXPECT_EQ(table.name(0, 0), QStringLiteral("Short code"));
    EXPECT_EQ(table.name(1, 2), QStringLiteral("Second name"));
    EXPECT_EQ(table.name(15, 15), QStringLiteral("A name longer than t"));
    EXPECT_EQ(table.name(2, 11), QStringLiteral("Garden lights"));
    EXPECT_TRUE(table.name(3, 3).isEmpty());
    int used = 0;
    for (int house = 0; house < kX10Houses; ++house) {
        for (int unit = 0; unit < kX10Units; ++unit) {
            used += table.name(house, unit).isEmpty() ? 0 : 1;
        }
    }
    EXPECT_EQ(used, 4);  // the out-of-range codes were skipped
}

TEST(X10DeviceTableReading, AMissingSectionGivesAnEmptyTable) {
    const X10DeviceTable table =
        ReadX10DeviceTable(storage::ProfileText::parse(QStringLiteral("[GENERAL]\r\nX1=a1,x\r\n")));
    EXPECT_FALSE(table.Find(QStringLiteral("x")));
}

TEST(X10DeviceTableFind, NamesMatchWithoutCaseAndStoredBlanksOnly) {
    X10DeviceTable table;
    table.setName(4, 6, QStringLiteral("  Lamp  "));
    table.setName(9, 0, QStringLiteral("Lamp"));  // later in the scan: never found
    table.setName(2, 1, QStringLiteral("Fan"));
    const struct {
        const char* name;
        std::optional<std::pair<int, int>> at;
    } cases[] = {
        {"lamp", std::pair{4, 6}}, {"LAMP", std::pair{4, 6}}, {"fan", std::pair{2, 1}},
        {"Lamp ", std::nullopt},   {" Fan", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = table.Find(QString::fromLatin1(c.name));
        ASSERT_EQ(found.has_value(), c.at.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(std::pair(found->house, found->unit), *c.at) << c.name;
        }
    }
}

}  // namespace
}  // namespace pelora::devices
