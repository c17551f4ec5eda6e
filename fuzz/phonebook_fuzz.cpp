// Any phonebook text answers every lookup without reading out of bounds, and
// the text edits keep every character they do not mean to change.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "storage/phonebook.h"
#include "storage/textfile.h"
#include "storage/textsearch.h"

using namespace pelora::storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes steer offsets and lengths, and the rest is decoded as file text.
    const int a = data[0];
    const int b = data[1];
    const QString text = withCrLf(decodeFileText(
        QByteArray(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2))));

    // Positions run from 0 to 100, past the end of short texts. Each entry loaded must still have
    // a server from 0 to 8.
    for (int position = 0; position <= 100; ++position) {
        const MemoryEntry entry = LoadMemoryEntry(text, position);
        if (entry.server < 0 || entry.server > 8) {
            __builtin_trap();
        }
        (void)PhonebookServerOf(text, position);
    }
    (void)LookUpName(text, text.left(a % 8), QStringLiteral("x"));
    (void)ReadToLineEnd(text, a);
    (void)FindAfter(text.mid(b % 16, 3), text, a);

    const QString inserted = InsertText(text, QStringLiteral("<>"), a);
    // at follows a into the text: a = 0 gives 1, and an a past the end gives size + 1. Removing
    // from at to at + 1 must give back the original text exactly.
    const qsizetype at = std::clamp<qsizetype>(a - 1, 0, text.size()) + 1;
    if (RemoveText(inserted, at, at + 1) != text) {
        __builtin_trap();
    }
    const QString removed = RemoveText(text, a, a + b);
    // A removal must never lengthen the text, and it must keep the first a - 1 characters
    // unchanged.
    if (removed.size() > text.size() || !text.startsWith(removed.left(std::max(a - 1, 0)))) {
        __builtin_trap();
    }
    return 0;
}
