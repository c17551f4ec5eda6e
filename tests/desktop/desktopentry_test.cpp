/*
 * Tests the desktop entry that starts the program for one data folder and makes it the handler for
 * its link scheme. DesktopEntryText builds the Exec line "env PELORA_HOME=<folder> <program> %u",
 * quoting each path as the field requires. WriteDesktopEntry writes the entry into the data
 * folder. IntegrateInBrowser installs it and names it the scheme's default, through xdg-mime when
 * present or by editing mimeapps.list.
 */
#include "desktop/desktopentry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include "support/process.h"
#include "support/tempdir.h"

namespace pelora::desktop {
namespace {

TEST(DesktopEntryTest, ExecQuotesWhatTheFieldReserves) {
    // The program and the data folder each as one argument of the field.
    const struct {
        const char* path;
        const char* field;
    } cases[] = {
        {"/usr/bin/pelora", "/usr/bin/pelora"},
        {"/opt/my phone/pelora", "\"/opt/my phone/pelora\""},
        {"/opt/a$b/pelora", "\"/opt/a\\\\$b/pelora\""},
        {"/opt/say \"hi\"/pelora", "\"/opt/say \\\\\"hi\\\\\"/pelora\""},
        {"/opt/100%/pelora", "/opt/100%%/pelora"},
        {"/opt/100% sure/pelora", "\"/opt/100%% sure/pelora\""},
        {"/opt/two\nlines/pelora", "\"/opt/two\\nlines/pelora\""},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        const QString field = QString::fromUtf8(c.field);
        // Each path is tried once as the program and once as the data folder.
        const QString asProgram =
            DesktopEntryText(path, QStringLiteral("/home/u/.config/pelora"), QStringLiteral("x"));
        EXPECT_TRUE(asProgram.contains(
            QStringLiteral("\nExec=env PELORA_HOME=/home/u/.config/pelora %1 %u\n").arg(field)))
            << c.path << "\n"
            << asProgram.toStdString();
        const QString asFolder =
            DesktopEntryText(QStringLiteral("/usr/bin/pelora"), path, QStringLiteral("x"));
        // A quoted folder puts the opening quote before PELORA_HOME=, so the whole assignment is
        // one argument to env.
        const QString home = field.startsWith(QLatin1Char('"'))
                                 ? QStringLiteral("\"PELORA_HOME=") + field.mid(1)
                                 : QStringLiteral("PELORA_HOME=") + field;
        EXPECT_TRUE(
            asFolder.contains(QStringLiteral("\nExec=env %1 /usr/bin/pelora %u\n").arg(home)))
            << c.path << "\n"
            << asFolder.toStdString();
    }
}

TEST(DesktopEntryTest, RelativeDataFolderIsMadeAbsolute) {
    // A relative folder is resolved against the current directory.
    const QString text =
        DesktopEntryText(QStringLiteral("/usr/bin/pelora"), QStringLiteral("demo"), QString());
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=env PELORA_HOME=%1 ")
                                  .arg(QDir::current().absoluteFilePath(QStringLiteral("demo")))))
        << text.toStdString();
}

// A desktop's own launcher reads the field back: the program gets the link
// as its only argument and the data folder in its environment, for paths
// holding blanks, quotes, dollars, backslashes, percent signs and line breaks.
TEST(DesktopEntryTest, LauncherStartsTheProgramForTheDataFolder) {
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
        GTEST_SKIP() << "gio is not installed";
    }
    test::TempDir dir;
    // Both paths hold characters the field must quote, so a quoting slip shows as a wrong folder
    // or a failed start.
    const QString tools = dir.file(QStringLiteral("my tools $x"));
    const QString folder = dir.file(QStringLiteral("my \"phone\" \\ 100% `y`\nz"));
    ASSERT_TRUE(QDir().mkpath(tools));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = tools + QStringLiteral("/show args");
    const QString report = dir.file(QStringLiteral("report"));
    // Written whole, then renamed: the test never reads half a report.
    test::writeBytes(program, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$PELORA_HOME\" \"$#\" "
                                             "\"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                                  .arg(report)
                                  .toUtf8());
    // The script must be executable for the launcher to run it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    ASSERT_TRUE(WriteDesktopEntry(folder, program, QStringLiteral("pelora")));
    // PELORA_HOME is removed from the inherited environment, so the value the script prints can
    // only come from the entry's Exec line.
    test::Process launch({"env", "-u", "PELORA_HOME", "gio", "launch",
                          QDir(folder).absoluteFilePath(kDesktopEntryName).toStdString(),
                          "pelora://600/Home"});
    // The report is polled every 20 ms for up to 10 seconds.
    QDeadlineTimer deadline(10000);
    while (!QFile::exists(report) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    // Expected: the folder, an argument count of 1, and the link unchanged.
    EXPECT_EQ(QString::fromUtf8(test::readBytes(report)),
              folder + QStringLiteral("\n1\npelora://600/Home\n"));
}

// Points the XDG data and config homes into the temporary folder so installs and list edits land
// there, and restores those two and PATH, which one test changes, when each test ends.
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
    // Held in the order data home, config home, PATH, matching the destructor.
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
    // xdg-mime must now report the installed entry as the scheme's default.
    EXPECT_EQ(query.readLine(std::chrono::seconds(10)), "pelora.desktop");
}

TEST_F(IntegrationTest, WithoutXdgUtilsTheListIsEditedKeepingTheRest) {
    // A PATH naming a folder with no tools hides xdg-mime, so the list file itself is edited.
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
    // Only the scheme's default line changes; the association naming other.desktop and the other
    // types stay as written.
    EXPECT_EQ(mimeApps(),
              "[Added Associations]\n"
              "x-scheme-handler/pelora=other.desktop;\n"
              "[Default Applications]\n"
              "text/html=firefox.desktop\n"
              "x-scheme-handler/pelora=pelora.desktop\n");

    // A list without the group gets it.
    test::writeBytes(dir.file(QStringLiteral("config/mimeapps.list")),
                     "[Added Associations]\ntext/plain=gedit.desktop;\n");
    // A list without [Default Applications] gets the group appended after its existing text.
    ASSERT_TRUE(IntegrateInBrowser(phoneFolder()).ok);
    EXPECT_EQ(mimeApps(),
              "[Added Associations]\ntext/plain=gedit.desktop;\n"
              "[Default Applications]\nx-scheme-handler/pelora=pelora.desktop\n");
}

TEST_F(IntegrationTest, MissingEntryIsReported) {
    // No entry was written to the folder, so integration fails and names the missing file.
    const IntegrationResult result = IntegrateInBrowser(phoneFolder());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains(QStringLiteral("pelora.desktop")))
        << result.message.toStdString();
}

}  // namespace
}  // namespace pelora::desktop
