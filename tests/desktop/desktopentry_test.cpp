#include "desktop/desktopentry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QStandardPaths>

#include "support/process.h"
#include "support/tempdir.h"

namespace pelora::desktop {
namespace {

TEST(DesktopEntryTest, ExecQuotesWhatTheFieldReserves) {
    const struct {
        const char* path;
        const char* field;
    } cases[] = {
        {"/usr/bin/pelora", "/usr/bin/pelora"},
        {"/opt/my phone/pelora", "\"/opt/my phone/pelora\""},
        {"/opt/a$b/pelora", "\"/opt/a\\\\$b/pelora\""},
        {"/opt/say \"hi\"/pelora", "\"/opt/say \\\\\"hi\\\\\"/pelora\""},
        {"/opt/100%/pelora", "/opt/100%%/pelora"},
    };
    for (const auto& c : cases) {
        const QString text = DesktopEntryText(QString::fromUtf8(c.path), QStringLiteral("pelora"));
        EXPECT_TRUE(text.contains(QStringLiteral("\nExec=%1 %u\n").arg(QString::fromUtf8(c.field))))
            << c.path << "\n"
            << text.toStdString();
    }
}

class IntegrationTest : public ::testing::Test {
protected:
    IntegrationTest() {
        saved_ = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("PATH")};
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.file(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file(QStringLiteral("config"))));
        QDir().mkpath(dir.file(QStringLiteral("phone")));
    }
    ~IntegrationTest() override {
        qputenv("XDG_DATA_HOME", saved_[0]);
        qputenv("XDG_CONFIG_HOME", saved_[1]);
        qputenv("PATH", saved_[2]);
    }
    QString phoneFolder() const { return dir.file(QStringLiteral("phone")); }
    QString mimeApps() const {
        return QString::fromUtf8(test::readBytes(dir.file(QStringLiteral("config/mimeapps.list"))));
    }

    test::TempDir dir;

private:
    std::array<QByteArray, 3> saved_;
};

TEST_F(IntegrationTest, EntryIsInstalledAndNamedTheHandler) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        GTEST_SKIP() << "xdg-mime is not installed";
    }
    ASSERT_TRUE(WriteDesktopEntry(phoneFolder(), QStringLiteral("/opt/my phone/pelora"),
                                  QStringLiteral("pelora")));
    const IntegrationResult result = IntegrateInBrowser(phoneFolder());
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("data/applications/pelora.desktop"))));
    test::Process query({"xdg-mime", "query", "default", kLinkScheme.toStdString()});
    EXPECT_EQ(query.readLine(std::chrono::seconds(10)), "pelora.desktop");
}

TEST_F(IntegrationTest, WithoutXdgUtilsTheListIsEditedKeepingTheRest) {
    qputenv("PATH", QFile::encodeName(dir.file(QStringLiteral("no-tools"))));
    QDir().mkpath(dir.file(QStringLiteral("config")));
    test::writeBytes(dir.file(QStringLiteral("config/mimeapps.list")),
                     "[Added Associations]\n"
                     "x-scheme-handler/pelora=other.desktop;\n"
                     "[Default Applications]\n"
                     "text/html=firefox.desktop\n"
                     "x-scheme-handler/pelora=other.desktop\n");
    ASSERT_TRUE(WriteDesktopEntry(phoneFolder(), QStringLiteral("/usr/bin/pelora"),
                                  QStringLiteral("pelora")));
    ASSERT_TRUE(IntegrateInBrowser(phoneFolder()).ok);
    EXPECT_EQ(mimeApps(),
              "[Added Associations]\n"
              "x-scheme-handler/pelora=other.desktop;\n"
              "[Default Applications]\n"
              "text/html=firefox.desktop\n"
              "x-scheme-handler/pelora=pelora.desktop\n");

    // A list without the group gets it.
    test::writeBytes(dir.file(QStringLiteral("config/mimeapps.list")),
                     "[Added Associations]\ntext/plain=gedit.desktop;\n");
    ASSERT_TRUE(IntegrateInBrowser(phoneFolder()).ok);
    EXPECT_EQ(mimeApps(),
              "[Added Associations]\ntext/plain=gedit.desktop;\n"
              "[Default Applications]\nx-scheme-handler/pelora=pelora.desktop\n");
}

TEST_F(IntegrationTest, MissingEntryIsReported) {
    const IntegrationResult result = IntegrateInBrowser(phoneFolder());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains(QStringLiteral("pelora.desktop")))
        << result.message.toStdString();
}

}  // namespace
}  // namespace pelora::desktop
