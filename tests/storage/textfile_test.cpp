#include "storage/textfile.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/tempdir.h"

namespace pelora::storage {
namespace {

TEST(DecodeFileTextTest, ReadsUtf8AndFallsBackToWindows1252) {
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"plain", u"plain"_qs},
        {"J\xc3\xb6rg \xe0\xb8\x81", u"J\u00f6rg \u0e01"_qs},
        {"\xef\xbb\xbfwith bom", u"with bom"_qs},
        // Not UTF-8: each byte is a Windows-1252 character.
        {"J\xf6rg \x80 \x9c", u"J\u00f6rg \u20ac \u0153"_qs},
        // Bytes that code page leaves undefined survive as C1 controls.
        {"\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d"_qs},
        // Overlong and surrogate encodings are not valid UTF-8.
        {"\xc0\xaf", u"\u00c0\u00af"_qs},
        {"\xed\xa0\x80", u"\u00ed\u00a0\u20ac"_qs},
        // A cut multi-byte sequence at the end.
        {"abc\xc3", u"abc\u00c3"_qs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeFileText(c.bytes), c.text) << c.bytes.toHex().constData();
    }
}

TEST(TextFileTest, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const QString path = dir.file("pelora.pb");
    test::writeBytes(path, "old");
    ASSERT_TRUE(writeFileAtomically(path, encodeFileText(u"n\u00e9w"_qs)));
    EXPECT_EQ(test::readBytes(path), "n\xc3\xa9w");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"pelora.pb"});
}

TEST(TextFileTest, FailedAtomicWriteKeepsTheOldFileAndCleansUp) {
    test::TempDir dir;
    // A folder in the way: the final rename fails.
    const QString path = dir.file("busy");
    ASSERT_TRUE(QDir(dir.path()).mkdir("busy"));
    test::writeBytes(dir.file("busy/inside"), "keep");
    EXPECT_FALSE(writeFileAtomically(path, "new"));
    EXPECT_EQ(test::readBytes(dir.file("busy/inside")), "keep");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

TEST(TextFileTest, AppendCreatesAndExtends) {
    test::TempDir dir;
    const QString path = dir.file("pelora.log");
    ASSERT_TRUE(appendToFile(path, "a\r\n"));
    ASSERT_TRUE(appendToFile(path, "b\r\n"));
    EXPECT_EQ(test::readBytes(path), "a\r\nb\r\n");
    EXPECT_FALSE(readTextFile(dir.file("absent")).has_value());
}

}  // namespace
}  // namespace pelora::storage
