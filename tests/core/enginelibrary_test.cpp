/*
 * Checks that EngineLibrary loads the engine shared library named by the TAVOX_LIBRARY environment
 * variable, reports a readable error when it cannot, and that EngineApi calls through it return -1
 * and set failed() when the library or a required export is absent. The "/nowhere" program
 * directory holds nothing, so what loads comes from the environment variable.
 */
#include "core/enginelibrary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/engineapi.h"

namespace pelora::core {
namespace {

// Sets TAVOX_LIBRARY for one test and unsets it on destruction so later tests do not inherit it;
// any earlier value is not restored.
class ScopedLibraryPath {
public:
    explicit ScopedLibraryPath(const char* path) { ::setenv("TAVOX_LIBRARY", path, 1); }
    ~ScopedLibraryPath() { ::unsetenv("TAVOX_LIBRARY"); }
};

TEST(EngineLibraryTest, BindsTheEngineByNameAndRunsIt) {
    // Loads the engine named by the TAVOX_LIBRARY macro; the file audio driver lets Initialize run
    // without sound hardware.
    ScopedLibraryPath path(TAVOX_LIBRARY);
    ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
    ::setenv("TAVOX_PORT", "0", 1);
    EngineLibrary library;
    ASSERT_TRUE(library.load(QStringLiteral("/nowhere")));
    EngineApi engine(library);
    EXPECT_EQ(engine.Initialize(2, 2), 0);
    int count = -1;
    int input = -1;
    int output = -1;
    int ring = -1;
    EXPECT_EQ(engine.AudioDevicesGetSatus(&count, &input, &output, &ring), 0);
    EXPECT_EQ(count, 2);  // the file driver's two pseudo devices
    engine.Shutdown();
    EXPECT_FALSE(engine.failed());
}

TEST(EngineLibraryTest, MissingLibraryIsAClearMessage) {
    // A path that does not exist makes load fail, and the error names both the library and the
    // path tried.
    ScopedLibraryPath path("/nonexistent/libtavox.so");
    EngineLibrary library;
    EXPECT_FALSE(library.load(QStringLiteral("/nowhere")));
    EXPECT_TRUE(library.error().contains("libtavox.so could not be loaded"));
    EXPECT_TRUE(library.error().contains("/nonexistent/libtavox.so"));
    // Calls into a library that is not there do nothing.
    EngineApi engine(library);
    EXPECT_EQ(engine.Initialize(1, 2), -1);
    EXPECT_TRUE(engine.failed());
}

TEST(EngineLibraryTest, LibraryWithoutTheExportsSaysWhichIsMissing) {
    // libm.so.6 loads but exports no engine function, so load succeeds and the first call fails,
    // naming the export it lacked.
    ScopedLibraryPath path("libm.so.6");
    EngineLibrary library;
    ASSERT_TRUE(library.load(QStringLiteral("/nowhere")));
    EngineApi engine(library);
    EXPECT_EQ(engine.Initialize(1, 2), -1);
    EXPECT_TRUE(engine.failed());
    EXPECT_TRUE(engine.error().contains("IAX_Initialize"));
}

// An engine from before encryption lacks IAX_SetEncryption: asking for a mode
// does nothing and is no failure of the library.
TEST(EngineLibraryTest, MissingEncryptionIsNoFailure) {
    // The optional encryption export is treated as unsupported, not as a failure; only Shutdown's
    // required export sets failed().
    ScopedLibraryPath path("libm.so.6");
    EngineLibrary library;
    ASSERT_TRUE(library.load(QStringLiteral("/nowhere")));
    EngineApi engine(library);
    EXPECT_FALSE(engine.HasEncryption());
    EXPECT_FALSE(engine.SetEncryption(QStringLiteral("pbx:4569"), 2));
    EXPECT_FALSE(engine.failed());
    EXPECT_EQ(engine.error(), QString());
    // A required export still fails as before.
    engine.Shutdown();
    EXPECT_TRUE(engine.failed());
    EXPECT_TRUE(engine.error().contains("IAX_Shutdown"));
}

TEST(EngineLibraryTest, LooksNextToTheProgram) {
    // Candidates come from the program directory's parent: its engine and lib directories, then
    // the bare name for the system loader.
    const QStringList paths = EngineLibrary::candidates(QStringLiteral("/opt/pelora/bin"));
    EXPECT_EQ(paths, (QStringList{"/opt/pelora/engine/libtavox.so.1",
                                  "/opt/pelora/lib/libtavox.so.1", "libtavox.so.1"}));
}

}  // namespace
}  // namespace pelora::core
