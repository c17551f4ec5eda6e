#include "devices/gsmphone.h"

#include <gtest/gtest.h>

namespace pelora::devices {
namespace {

TEST(GsmPhoneTest, ModelsAreFoundInTheirOrder) {
    const struct {
        const char* reply;
        const char* model;
    } cases[] = {
        {"\r\nT68i\r\n\r\nOK\r\n", "T68i"},
        {"\r\nt68\r\n\r\nOK\r\n", "T68"},
        {"\r\nT39m\r\n\r\nOK\r\n", "T39m"},
        {"AAB-1022011-BV", "T610"},
        {"\r\nR520m\r\nOK\r\n", "R520"},
        {"\r\nK750i\r\n\r\nOK\r\n", "Unknown"},
        {"", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhoneModelOf(QString::fromLatin1(c.reply)), QString::fromLatin1(c.model))
            << c.reply;
    }
}

TEST(GsmPhoneTest, FontCodeAndGeometry) {
    EXPECT_EQ(PhoneFontCodeOf("\r\n*EFOS: 1\r\n\r\nOK\r\n"), 1);
    EXPECT_EQ(PhoneFontCodeOf("\r\n*EFOS: 3\r\nOK\r\n"), 3);
    EXPECT_EQ(PhoneFontCodeOf("\r\n*EFOS: 7\r\nOK\r\n"), 2);
    EXPECT_EQ(PhoneFontCodeOf("\r\nOK\r\n"), 2);
    EXPECT_EQ(PhoneFontCodeOf("*EFOS: "), 2);

    const struct {
        int font;
        const char* model;
        int width;
        bool blank;
    } cases[] = {
        {1, "T68i", 15, true},
        {2, "T68i", 13, true},
        {3, "T68i", 13, false},
        {3, "T610", 15, true},
    };
    for (const auto& c : cases) {
        const PhoneGeometry g = PhoneGeometryOf(c.font, QString::fromLatin1(c.model));
        EXPECT_EQ(g.width, c.width) << c.font << c.model;
        EXPECT_EQ(g.extraBlank, c.blank) << c.font << c.model;
    }
}

TEST(GsmPhoneTest, LinesAreSpreadForTheProportionalFont) {
    EXPECT_EQ(FitPhoneLine("Server1", 15), QString(4, ' ') + "Server1" + QString(5, ' '));
    EXPECT_EQ(FitPhoneLine("", 15), QString(17, ' '));
    EXPECT_EQ(FitPhoneLine("A much longer text", 13), "A much longer");
}

TEST(GsmPhoneTest, ScreenMirrorsTheWindow) {
    PhoneFace face;
    face.displayText = "\"Anna\"<123>";
    face.server = "Home";
    face.serverDown = true;
    face.leftButton = "HANGUP";
    face.rightButton = "SELECT";
    const PhoneGeometry g{15, true};
    const QString screen = PhoneDisplay(face, g);
    EXPECT_EQ(screen, FitPhoneLine("Home(x)", 15) + FitPhoneLine("'Anna'<123>", 15) +
                          QString(15, ' ') + QString(15, '+') + " HANGUP   SELECT");
    EXPECT_TRUE(PhoneTextCommand(screen).startsWith("AT*EAID=1,2,\""));
    EXPECT_TRUE(PhoneTextCommand(screen).endsWith("select\""));
    EXPECT_TRUE(PhoneTextCommand(screen).contains("'anna'<123>"));

    face.displayText = "First line\r\nSecond line";
    face.serverDown = false;
    face.leftButton = "A very long caption";
    const QString twoLines = PhoneDisplay(face, {13, false});
    EXPECT_EQ(twoLines, FitPhoneLine("Home", 13) + FitPhoneLine("First line", 13) +
                            FitPhoneLine("Second line", 13) + QString(13, '+') + " " +
                            "A very long captionSELECT");
}

TEST(GsmPhoneTest, KeyReports) {
    using A = PhoneKeyAction;
    const QString esc(QChar(0x1B));
    const struct {
        QString text;
        std::optional<A> action;
        int keypad;
    } cases[] = {
        {"\r\n+CKEV: 5,1\r\n", A::Keypad, 5},
        {"\r\n+CKEV: 5,0\r\n", std::nullopt, -1},
        {"\r\n+CKEV: 5,1\r\n\r\n+CKEV: 5,0\r\n", std::nullopt, -1},
        {"\r\n+CKEV: e,0\r\n\r\n+CKEV: 3,1\r\n", A::Keypad, 3},
        {"\r\n+ckev: *,1\r\n", A::Keypad, kPhoneStarKey},
        {"\r\n+CKEV: #,1\r\n", A::Keypad, kPhoneHashKey},
        {"\r\n+CKEV: s,1\r\n", A::LeftButton, -1},
        {"\r\n+CKEV: [,1\r\n", A::LeftButton, -1},
        {"\r\n+CKEV: " + esc + "<,1\r\n", A::LeftButton, -1},
        {"\r\n+CKEV: E,1\r\n", A::RightButton, -1},
        {"\r\n+CKEV: ],1\r\n", A::RightButton, -1},
        {"\r\n+CKEV: " + esc + ">,1\r\n", A::RightButton, -1},
        {"\r\n+CKEV: u,1\r\n", A::VolumeUp, -1},
        {"\r\n+CKEV: d,1\r\n", A::VolumeDown, -1},
        {"\r\n+CKEV: c,1\r\n", A::CloseAccessory, -1},
        {"\r\n+CKEV: <,1\r\n", A::PreviousServer, -1},
        {"\r\n+CKEV: >,1\r\n", A::NextServer, -1},
        {"\r\n+CKEV: f,1\r\n", A::RestoreWindow, -1},
        {"\r\n+CKEV: v,1\r\n", A::None, -1},
        {"\r\n+CKEV: :R,1\r\n", A::None, -1},
        {"\r\nRING\r\n", std::nullopt, -1},
        {"garbage without a report", std::nullopt, -1},
        {"+CKEV: ", std::nullopt, -1},
    };
    for (const auto& c : cases) {
        const std::optional<PhoneKey> key = PhoneKeyOf(c.text);
        ASSERT_EQ(key.has_value(), c.action.has_value()) << c.text.toStdString();
        if (key) {
            EXPECT_EQ(key->action, *c.action) << c.text.toStdString();
            if (key->action == A::Keypad) {
                EXPECT_EQ(key->keypadKey, c.keypad) << c.text.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace pelora::devices
