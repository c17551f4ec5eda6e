/*
 * Tests dial preparation: memory keys filled from phonebook text, a key press or two-digit recall
 * that puts an entry on the display, and a list entry handed to Prepare. The fixture wires a real
 * keypad to a fake action sink that records placed calls and beeps. DialPreparation reads the
 * phonebook through a lambda over the fixture's book, so changing book changes what the next fill
 * or press sees. Each test drives the keypad as a user would and checks the display, servers,
 * panel and status.
 */
#include "core/dialpreparation.h"

#include <gtest/gtest.h>

#include "storage/settings.h"

namespace pelora::core {
namespace {

// Position 1 on server 2; position 12 on server 2 marked for auto-answer.
const QString kBook = QStringLiteral("[PHONEBOOK]\r\n1,123,Bob,2\r\n12,600,Ann,10\r\n[END]\r\n");

// Records what the keypad asks for instead of doing it. PlaceCall notes the dial number with the
// server selected at that moment, so tests see which server a dial used.
struct FakeActions : KeypadActions {
    explicit FakeActions(AppState& s) : state(s) {}
    void SendDtmf(char) override {}
    void PlaceCall() override {
        placed << QStringLiteral("%1 on %2").arg(state.DialNumber).arg(state.SelectedServer);
    }
    void HangUpCall() override {}
    void SelectCall(int) override {}
    void AnswerCall(int) override {}
    void RejectCall(int) override {}
    void TransferCall(int, const QString&) override {}
    void StopRinging() override {}
    void KeyBeep() override { ++beeps; }
    // Renders DisplayText into the window label, as the real display would.
    void ShowDisplay() override {
        state.window.DisplayLabel = RenderDisplay(state.DisplayText, QString());
    }
    void OpenRegistration() override {}
    void PanelChanged() override {}
    void Key(WindowKey) override {}
    void ToggleOption(int) override {}
    // Forwards recall digits to dial, which must be linked first (see the fixture constructor).
    void MemoryDigit(int key) override { dial->MemoryDigit(key); }
    QString PhonebookText() const override { return kBook; }

    AppState& state;
    DialPreparation* dial = nullptr;
    QStringList placed;
    int beeps = 0;
};

class DialPreparationTest : public ::testing::Test {
protected:
    // Server 1 is Home and the default, and server 2 is Office with context "sales". The keypad
    // gets the stock key map and the idle face before the memory keys are filled from book.
    DialPreparationTest() {
        state.ServerTable[1].Alias = QStringLiteral("Home");
        state.ServerTable[2].Alias = QStringLiteral("Office");
        state.ServerTable[2].Context = QStringLiteral("sales");
        state.DefaultServer = 1;
        state.SelectedServer = 1;
        // Without this link a recall digit would reach a null DialPreparation.
        actions.dial = &dial;
        keypad.setKeyMap(KeyMap::Parse(storage::defaults::kKeyMap));
        keypad.SetFunctionButtons(function_state::kIdle);
        dial.FillMemoryKeys();
    }
    // "*" is key 10 and each digit its own value. "#" is not handled here; the recall test maps it
    // itself.
    void keys(const char* digits) {
        for (const char* c = digits; *c; ++c) {
            keypad.KeypadKey(*c == '*' ? 10 : *c - '0');
        }
    }
    // Function button 0 carries DIAL when the left panel shows it; pressing and releasing it
    // places the call.
    void pressDial() {
        keypad.FunctionButton(0);
        keypad.FunctionButtonReleased();
    }

    // Declaration order matters: keypad and dial take references to the members above them at
    // construction.
    AppState state;
    StatusModel status;
    desktop::Localization texts;
    FakeActions actions{state};
    Keypad keypad{state, actions, status, texts};
    QString book = kBook;
    // The lambda reads book at call time, not at construction.
    DialPreparation dial{state, keypad, actions, status, texts, [this] { return book; }};
};

// Key i shows phonebook position i+1. Empty keys have no caption and show "Not Available". A
// tooltip is "name"<number>@alias, plus @context when the server has one.
TEST_F(DialPreparationTest, KeysShowTheirEntriesAndServers) {
    const auto& k = dial.memoryKeys();
    EXPECT_EQ(k[0].caption, "Bob");
    EXPECT_EQ(k[0].tooltip, "\"Bob\"<123>@Office@sales");
    EXPECT_EQ(k[11].caption, "Ann");
    EXPECT_EQ(k[11].tooltip, "\"Ann\"<600>@Office@sales");
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(k[static_cast<size_t>(i)].caption, "") << i;
        EXPECT_EQ(k[static_cast<size_t>(i)].tooltip, "Not Available") << i;
    }
    // A change to the phonebook shows after the next fill.
    book = QStringLiteral("[PHONEBOOK]\r\n2,777,Cy,1\r\n[END]\r\n");
    dial.FillMemoryKeys();
    // Position 1 is gone and Cy now sits on key 1, on Home, which has no context.
    EXPECT_EQ(k[0].caption, "");
    EXPECT_EQ(k[1].tooltip, "\"Cy\"<777>@Home");
}

// A key press shows the entry and offers DIAL and DELETE. It also moves the default server to the
// entry's, but places nothing until DIAL.
TEST_F(DialPreparationTest, KeyOffersItsEntryAndDialsOnItsServer) {
    ASSERT_TRUE(dial.MemoryKeyPressed(0));
    EXPECT_EQ(state.DisplayText, "\"Bob\"<123>");
    EXPECT_EQ(keypad.panel().left, Text::DialKey);
    EXPECT_EQ(keypad.panel().right, Text::DeleteKey);
    EXPECT_EQ(state.DefaultServer, 2);
    EXPECT_EQ(state.window.ServerLabel, "Office");
    EXPECT_TRUE(actions.placed.isEmpty());
    pressDial();
    EXPECT_EQ(actions.placed, QStringList{"123 on 2"});
}

// An empty key only beeps and leaves the display and panel as they were.
TEST_F(DialPreparationTest, KeyWithoutEntryOnlyClicks) {
    EXPECT_FALSE(dial.MemoryKeyPressed(5));
    EXPECT_EQ(actions.beeps, 1);
    EXPECT_EQ(state.DisplayText, "");
    EXPECT_FALSE(keypad.panel().left.has_value());
}

// The keys were filled from the old book, but a press looks the entry up again.
TEST_F(DialPreparationTest, KeyWhoseEntryWentAwayIsNotFound) {
    book = QStringLiteral("[PHONEBOOK]\r\n[END]\r\n");  // changed behind the keys
    EXPECT_FALSE(dial.MemoryKeyPressed(0));
    EXPECT_EQ(status.text, "Not found!");
    EXPECT_EQ(state.DisplayText, "");
}

// Every way in is refused outside idle, and the display and default server stay untouched.
TEST_F(DialPreparationTest, RefusedUnlessTheFaceIsIdle) {
    const struct {
        const char* name;
        int16_t functionState;
        bool call;
    } cases[] = {
        {"number typed", function_state::kNumberTyped, false},
        {"in a call", function_state::kOneCall, true},
        {"ringing", function_state::kRinging, true},
        {"two calls", function_state::kTwoCalls, true},
    };
    for (const auto& c : cases) {
        state.ActiveCallCount = c.call ? 1 : 0;
        state.DisplayText = QStringLiteral("\"Eve\"<9>");
        keypad.SetFunctionButtons(c.functionState);
        EXPECT_FALSE(dial.MemoryKeyPressed(0)) << c.name;
        EXPECT_FALSE(dial.MemoryRecall()) << c.name;
        EXPECT_FALSE(dial.Prepare({QStringLiteral("Al"), QStringLiteral("5"), 2})) << c.name;
        EXPECT_EQ(state.DisplayText, "\"Eve\"<9>") << c.name;
        EXPECT_EQ(state.DefaultServer, 1) << c.name;
    }
    // After a call, REDIAL still counts as idle.
    state.ActiveCallCount = 0;
    keypad.SetFunctionButtons(function_state::kRedial);
    EXPECT_TRUE(dial.MemoryKeyPressed(0));
}

// Recall shows "M--" and disables the memory button until two digits pick a position. A found
// entry changes only the selected server. A miss sets "Not found!" and clears the display.
TEST_F(DialPreparationTest, RecallTakesTwoDigits) {
    const struct {
        const char* keys;
        const char* display;
        int selected;
        const char* status;
    } cases[] = {
        {"01", "\"Bob\"<123>", 2, ""},   {"12", "\"Ann\"<600>", 2, ""},
        {"*0#1", "\"Bob\"<123>", 2, ""},  // "*" and "#" are ignored
        {"0145", "\"Bob\"<123>", 2, ""},  // keys after the entry wait for DIAL
        {"99", "", 1, "Not found!"},      // no such position
        {"00", "", 1, "Not found!"},      // position 0 is never an entry
        {"03", "", 1, "Not found!"},
    };
    for (const auto& c : cases) {
        // Recall state carries between rows, so the face, mode, server and status are reset first.
        keypad.SetFunctionButtons(function_state::kIdle);
        keypad.setMemoryRecall(false);
        state.SelectedServer = 1;
        status.text.clear();
        ASSERT_TRUE(dial.MemoryRecall()) << c.keys;
        EXPECT_EQ(state.DisplayText, "M--");
        EXPECT_FALSE(keypad.panel().memoryEnabled);
        QString typed = QString::fromLatin1(c.keys);
        for (const QChar ch : typed) {
            keypad.KeypadKey(ch == u'*' ? 10 : ch == u'#' ? 11 : ch.digitValue());
        }
        EXPECT_EQ(state.DisplayText, QString::fromUtf8(c.display)) << c.keys;
        EXPECT_EQ(state.SelectedServer, c.selected) << c.keys;
        EXPECT_EQ(status.text, QString::fromUtf8(c.status)) << c.keys;
        EXPECT_TRUE(keypad.panel().memoryEnabled) << c.keys;
        // A recall leaves the default server and its button alone.
        EXPECT_EQ(state.DefaultServer, 1) << c.keys;
    }
}

// Each digit fills one dash, and DIAL appears only once two digits name an entry.
TEST_F(DialPreparationTest, RecallShowsEachDigitAndDialsTheEntry) {
    dial.MemoryRecall();
    keys("1");
    EXPECT_EQ(state.DisplayText, "M1-");
    keys("2");
    EXPECT_EQ(keypad.panel().left, Text::DialKey);
    pressDial();
    EXPECT_EQ(actions.placed, QStringList{"600 on 2"});
    // The dial ends the recall: digits no longer pick positions.
    EXPECT_FALSE(keypad.memoryMode());
    EXPECT_TRUE(keypad.panel().memoryEnabled);
}

TEST_F(DialPreparationTest, DeleteAfterAnEntryEndsTheRecall) {
    dial.MemoryRecall();
    keys("01");
    keypad.FunctionButton(1);  // DELETE clears the party text, then idles
    keypad.FunctionButtonReleased();
    keypad.FunctionButton(1);
    keypad.FunctionButtonReleased();
    // After the recall ends, a digit is typed as part of a number instead of picking a position.
    keys("7");
    EXPECT_EQ(state.DisplayText, "7");
}

// A ringing call and the return to REDIAL end the recall. The next digit is typed, and the memory
// button comes back.
TEST_F(DialPreparationTest, CallArrivingDuringRecallEndsIt) {
    dial.MemoryRecall();
    keys("0");
    state.ActiveCallCount = 1;
    keypad.SetFunctionButtons(function_state::kRinging);
    state.ActiveCallCount = 0;
    keypad.SetFunctionButtons(function_state::kRedial);
    keys("4");
    EXPECT_EQ(state.DisplayText.right(1), "4");
    EXPECT_TRUE(keypad.panel().memoryEnabled);
}

// A list entry's server becomes the default at once and is the one DIAL uses.
TEST_F(DialPreparationTest, ListEntryKeepsItsServerUntilDial) {
    ASSERT_TRUE(dial.Prepare({QStringLiteral("Zoe"), QStringLiteral("42"), 2}));
    EXPECT_EQ(state.DisplayText, "\"Zoe\"<42>");
    EXPECT_EQ(state.DefaultServer, 2);
    pressDial();
    EXPECT_EQ(actions.placed, QStringList{"42 on 2"});
}

// Server 0 in an entry leaves the default server as it was.
TEST_F(DialPreparationTest, ListEntryWithoutServerUsesTheDefault) {
    ASSERT_TRUE(dial.Prepare({QStringLiteral("Zoe"), QStringLiteral("42"), 0}));
    EXPECT_EQ(state.DefaultServer, 1);
    pressDial();
    EXPECT_EQ(actions.placed, QStringList{"42 on 1"});
}

}  // namespace
}  // namespace pelora::core
