/*
 * Checks how the data folder path is picked from environment variables and that ensureDataFolder
 * leaves the folder open to its owner alone, whether it creates the folder or finds it already
 * there. ScopedEnv sets or clears one variable for a block and puts back the earlier state when
 * the block ends. This stops a case from leaking its environment into the next case or into other
 * tests.
 */
#include "storage/datafolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "support/tempdir.h"

namespace pelora::storage {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The earlier value is copied into old_ before anything changes, because getenv's pointer may
    // not stay valid after setenv or unsetenv. A null value clears the variable, so a case can
    // model a variable that was never set.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) {
            old_ = old;
            hadOld_ = true;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores the earlier value, or clears a variable that did not exist before. Locals are
    // destroyed in reverse order, so xdg is restored before home.
    ~ScopedEnv() {
        if (hadOld_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the caller's pointer is kept, not a copy, so the name must outlive the object; string
    // literals do.
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

TEST(DataFolderTest, PeloraHomeWinsOverXdgConfigHomeWhichWinsOverHome) {
    {
        ScopedEnv home("PELORA_HOME", "/tmp/p-home/");
        ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg");
        // PELORA_HOME wins even with XDG_CONFIG_HOME set, and its trailing slash is dropped:
        // "/tmp/p-home/" gives "/tmp/p-home".
        EXPECT_EQ(dataFolderPath(), "/tmp/p-home");
    }
    {
        ScopedEnv home("PELORA_HOME", nullptr);
        ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg");
        EXPECT_EQ(dataFolderPath(), "/tmp/xdg/pelora");
    }
    {
        ScopedEnv home("PELORA_HOME", nullptr);
        // A relative XDG_CONFIG_HOME is passed over, so the path falls back to .config under the
        // home folder.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(dataFolderPath(), QDir::homePath() + "/.config/pelora");
    }
}

TEST(DataFolderTest, CreatedWithOwnerOnlyAccess) {
    test::TempDir dir;
    const QString folder = dir.file("a/b/pelora");
    ASSERT_TRUE(ensureDataFolder(folder));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0700 is read, write and search for the
    // owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(DataFiles::in(folder).phonebook, folder + "/pelora.pb");
}

TEST(DataFolderTest, ExistingFolderOpenToOthersIsClosed) {
    test::TempDir dir;
    const QString folder = dir.file("pelora");
    ASSERT_TRUE(QDir().mkdir(folder));
    // 0500 takes write access away from the owner, and the test expects that to be put back as
    // well as the wider modes to be narrowed.
    for (const mode_t mode : {0755u, 0777u, 0500u}) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        ASSERT_TRUE(ensureDataFolder(folder));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << std::oct << mode;
    }
}

}  // namespace
}  // namespace pelora::storage
