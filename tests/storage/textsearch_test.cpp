#include "storage/textsearch.h"

#include <gtest/gtest.h>

namespace pelora::storage {
namespace {

TEST(TextSearchTest, FindAfter) {
    const struct {
        const char* key;
        const char* text;
        qsizetype start;
        qsizetype result;
    } cases[] = {
        {"b", "abc", 1, 3},     // just after the match
        {"AB", "xxab", 1, 5},   // letter case ignored
        {"a", "abca", 2, 5},    // from start on
        {"a", "abca", 4, 5},    //
        {"a", "abca", 5, 0},    // past the end
        {"a", "abca", 0, 2},    // start before 1 counts as 1
        {"", "abc", 1, 0},      // empty key
        {"a", "", 1, 0},        // empty text
        {"abcd", "abc", 1, 0},  // text shorter than key
        {"z", "abc", 1, 0},     // no match
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindAfter(c.key, c.text, c.start), c.result) << c.key << " in " << c.text;
    }
}

TEST(TextSearchTest, ReadToLineEnd) {
    EXPECT_EQ(ReadToLineEnd("ab\r\ncd", 1), "ab");
    EXPECT_EQ(ReadToLineEnd("ab\r\ncd", 5), "cd");
    EXPECT_EQ(ReadToLineEnd("ab\r\ncd", 3), "");
    EXPECT_EQ(ReadToLineEnd("ab", 0), "");
    EXPECT_EQ(ReadToLineEnd("ab", 3), "");
}

TEST(TextSearchTest, InsertAndRemoveClampToTheText) {
    EXPECT_EQ(InsertText("acd", "b", 2), "abcd");
    EXPECT_EQ(InsertText("abc", "x", 1), "xabc");
    EXPECT_EQ(InsertText("abc", "x", 4), "abcx");
    EXPECT_EQ(InsertText("abc", "x", 99), "abcx");
    EXPECT_EQ(InsertText("abc", "x", -3), "xabc");
    EXPECT_EQ(RemoveText("abcdef", 2, 4), "aef");
    EXPECT_EQ(RemoveText("abcdef", 1, 1), "bcdef");
    EXPECT_EQ(RemoveText("abcdef", 5, 99), "abcd");
    EXPECT_EQ(RemoveText("abcdef", 4, 3), "abcdef");
    EXPECT_EQ(RemoveText("abcdef", -1, 0), "abcdef");
}

TEST(TextSearchTest, LineEndsAndClosingBracket) {
    EXPECT_EQ(withCrLf("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(cutAfterLastBracket("[A]\r\nx\r\n[END]\r\n\r\n"), "[A]\r\nx\r\n[END]");
    EXPECT_EQ(cutAfterLastBracket("no marker\r\n"), "no marker\r\n");
}

}  // namespace
}  // namespace pelora::storage
