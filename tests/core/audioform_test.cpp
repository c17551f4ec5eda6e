#include "core/audioform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/tempdir.h"

namespace pelora::core {
namespace {

// The form with no engine loaded: it lists no devices and its engine calls
// do nothing, which leaves the latency and the file to look at.
class AudioFormTest : public ::testing::Test {
protected:
    AudioForm openForm() {
        settings = storage::ReadGeneralSettings(profile);
        AudioForm form(settings, profile, engine, state, texts);
        form.Load();
        return form;
    }
    QString storedLatency() const {
        return profile.readText(storage::section::kGeneral, storage::key::kLatency, "none");
    }

    test::TempDir dir;
    storage::ProfileFile profile{dir.file("pelora.cfg")};
    storage::GeneralSettings settings;
    EngineLibrary library;
    EngineApi engine{library};
    AppState state;
    desktop::Localization texts;
};

// A new user's first OK works: no latency stored, or the 0 that used to be
// the default, opens with 80 ms and stores it.
TEST_F(AudioFormTest, FreshProfileOkStoresTheDefaultLatency) {
    for (const char* stored : {static_cast<const char*>(nullptr), "0"}) {
        if (stored) {
            profile.writeText(storage::section::kGeneral, storage::key::kLatency, stored);
        }
        AudioForm form = openForm();
        EXPECT_EQ(form.latency, "80") << (stored ? stored : "missing");
        EXPECT_TRUE(form.Ok()) << form.refusal().toStdString();
        EXPECT_EQ(storedLatency(), "80");
        EXPECT_EQ(qgetenv("PA_MIN_LATENCY_MSEC"), "80");
    }
}

TEST_F(AudioFormTest, LatencyOutsideTheRangeIsRefusedAndChangesNothing) {
    const struct {
        const char* typed;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"1", "1"},        {" 120 ", "120"},   {"32767", "32767"}, {"0", nullptr},
        {"-20", nullptr},  {"32768", nullptr}, {"70000", nullptr}, {"8.5", nullptr},
        {"soon", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        profile.removeKey(storage::section::kGeneral, storage::key::kLatency);
        AudioForm form = openForm();
        form.playDevices = {"USB Audio Device"};
        form.play = 0;
        form.latency = c.typed;
        const bool accepted = form.Ok();
        EXPECT_EQ(accepted, c.stored != nullptr) << c.typed;
        if (accepted) {
            EXPECT_EQ(storedLatency(), c.stored) << c.typed;
            EXPECT_EQ(settings.latency, QString(c.stored).toInt()) << c.typed;
            EXPECT_EQ(form.refusal(), QString()) << c.typed;
        } else {
            EXPECT_TRUE(form.refusal().contains("from 1 to 32767")) << c.typed;
            EXPECT_EQ(storedLatency(), "none") << c.typed;
            EXPECT_EQ(settings.latency, storage::defaults::kLatency) << c.typed;
            // Nothing else is taken either, should the user then cancel.
            EXPECT_NE(settings.playDevice, "USB Audio Device") << c.typed;
        }
    }
}

}  // namespace
}  // namespace pelora::core
