/*
 * Drives the registration form as a user would: choose a position, fill the boxes, press Ok, then
 * check what reached the shared AppState and the profile file. A refused Ok leaves both untouched
 * and reports a message with the box to correct. A saved Ok writes the position's alias,
 * call-token choice and encryption mode, and choosing that position again shows them back. Edits
 * and Delete turn okCaption to Save.
 */
#include "core/registrationform.h"

#include <gtest/gtest.h>

#include <functional>

#include "storage/settings.h"
#include "support/tempdir.h"

namespace pelora::core {
namespace {

class RegistrationFormTest : public ::testing::Test {
protected:
    // Position 1 is stored as "One"; position 2 is left as a pending edit whose two passwords
    // match, so Ok succeeds unless a case breaks a rule.
    RegistrationFormTest() {
        state.ServerTable[1] = ServerRecord{"One", "127.0.0.1", "alice", "s3cret", "", ""};
        form.Load("Alice", "200");
        form.PositionChosen(2);
        form.fields = {"Two", "127.0.0.1", "bob", "b0b", "b0b", {}, true};
        form.Edited();
    }

    // Members are built in declaration order: dir before the profile file inside it, and state,
    // registrations and texts before the form that is handed them, so reordering these lines gives
    // the form unbuilt objects.
    test::TempDir dir;
    storage::ProfileFile profile{dir.file("pelora.cfg")};
    AppState state;
    desktop::Localization texts;
    Registrations registrations{state, texts,
                                [](const QString&, const QString&, const QString&) {}};
    RegistrationForm form{state, registrations, profile, texts};
};

// Each refusal names the box to correct and saves nothing.
TEST_F(RegistrationFormTest, RefusalsNameTheBoxAndSaveNothing) {
    using Field = RegistrationForm::Field;
    const struct {
        const char* what;
        std::function<void(RegistrationForm&)> edit;
        const char* text;
        Field field;
    } cases[] = {
        {"passwords differ", [](RegistrationForm& f) { f.fields.password2 = "b0x"; },
         "Password do not match!", Field::Password2},
        {"caller name too short", [](RegistrationForm& f) { f.callerName = " J "; },
         "Invalid CallerID information", Field::CallerName},
        {"alias of position 1 in other letters",
         [](RegistrationForm& f) { f.fields.alias = "ONE"; }, "This Alias is in use", Field::Alias},
    };
    for (const auto& c : cases) {
        // Each case edits its own copy, so one case's change never reaches the next; the checks
        // after it show that a refusal writes neither the state nor the file.
        RegistrationForm attempt = form;
        c.edit(attempt);
        EXPECT_EQ(attempt.Ok(), RegistrationForm::Outcome::Refused) << c.what;
        EXPECT_EQ(attempt.refusal().text, c.text) << c.what;
        EXPECT_EQ(attempt.refusal().field, c.field) << c.what;
        EXPECT_EQ(attempt.position(), 2) << c.what;
        EXPECT_EQ(state.ServerTable[2].Alias, QString()) << c.what;
        EXPECT_EQ(state.ServerTable[1].UserName, "alice") << c.what;
        EXPECT_EQ(storage::ReadServerSettings(profile, 2).alias, QString()) << c.what;
    }
}

// A refusal left by one Ok is cleared by the next Ok that saves.
TEST_F(RegistrationFormTest, SavingClearsTheLastRefusal) {
    form.fields.password2 = "b0x";
    ASSERT_EQ(form.Ok(), RegistrationForm::Outcome::Refused);
    form.fields.password2 = "b0b";
    EXPECT_EQ(form.Ok(), RegistrationForm::Outcome::Saved);
    EXPECT_EQ(form.refusal().text, QString());
    EXPECT_EQ(form.refusal().field, RegistrationForm::Field::None);
    EXPECT_EQ(storage::ReadServerSettings(profile, 2).alias, "Two");
}

// The call-token box: on for a new position, saved per position, and
// shown again when the position is chosen.
TEST_F(RegistrationFormTest, CallTokenChoiceIsSavedAndShownPerPosition) {
    EXPECT_EQ(form.callTokensLabel(), "Call tokens");
    EXPECT_TRUE(form.fields.callTokens);
    form.fields.callTokens = false;
    form.Edited();
    ASSERT_EQ(form.Ok(), RegistrationForm::Outcome::Saved);
    EXPECT_FALSE(state.ServerTable[2].CallTokens);
    EXPECT_FALSE(storage::ReadServerSettings(profile, 2).callTokens);

    // Position 1's box was never unticked, so it shows the default; position 2 shows its saved
    // false.
    form.PositionChosen(1);
    EXPECT_TRUE(form.fields.callTokens);
    form.PositionChosen(2);
    EXPECT_FALSE(form.fields.callTokens);
    // Delete brings the default back, and counts as an edit.
    form.Delete();
    EXPECT_TRUE(form.fields.callTokens);
    // As after any edit, the caption turns to Save.
    EXPECT_EQ(form.okCaption(), Text::Save);
}

// Each position keeps its own encryption choice: saved with the position,
// and shown again when the position is chosen.
TEST_F(RegistrationFormTest, EncryptionChoiceIsSavedAndShownPerPosition) {
    namespace mode = storage::encryption;
    EXPECT_EQ(form.encryptionLabel(), "Encryption");
    EXPECT_EQ(form.encryptionChoices(), (QStringList{"Off", "When the server agrees", "Required"}));
    form.fields.encryption = mode::kRequired;
    ASSERT_EQ(form.Ok(), RegistrationForm::Outcome::Saved);
    EXPECT_EQ(state.ServerTable[2].Encryption, mode::kRequired);
    EXPECT_EQ(storage::ReadServerSettings(profile, 2).encryption, mode::kRequired);

    // Position 1's record was built without a mode, so it shows Off.
    form.PositionChosen(1);
    EXPECT_EQ(form.fields.encryption, mode::kOff);
    form.fields.encryption = mode::kWhenAgreed;
    form.Edited();
    EXPECT_EQ(form.okCaption(), Text::Save);
    ASSERT_EQ(form.Ok(), RegistrationForm::Outcome::Saved);
    // Once saved, the caption is back to Ok.
    EXPECT_EQ(form.okCaption(), Text::Ok);

    // Choosing a position reloads that position's own mode, not the one last shown.
    form.PositionChosen(2);
    EXPECT_EQ(form.fields.encryption, mode::kRequired);
    form.PositionChosen(1);
    EXPECT_EQ(form.fields.encryption, mode::kWhenAgreed);
    // Every position went to the file with its own mode.
    EXPECT_EQ(storage::ReadServerSettings(profile, 1).encryption, mode::kWhenAgreed);
    EXPECT_EQ(storage::ReadServerSettings(profile, 2).encryption, mode::kRequired);

    // An empty position's only choice still counts as an edit to delete.
    form.PositionChosen(3);
    form.fields.encryption = mode::kRequired;
    ASSERT_EQ(form.Ok(), RegistrationForm::Outcome::Saved);
    form.Delete();
    EXPECT_EQ(form.fields.encryption, mode::kOff);
    EXPECT_TRUE(form.changed());
}

}  // namespace
}  // namespace pelora::core
