#include "storage/configcodec.h"

#include <gtest/gtest.h>

#include <QList>

namespace pelora::storage {
namespace {

TEST(ConfigCodecTest, RoundTripsWhateverTheShifts) {
    const QString values[] = {
        u"x"_qs,
        u"secret"_qs,
        u"iax.example.org:4570"_qs,
        u"p\u00e4ss w\u00f6rd \"quoted\" =;[]"_qs,
        // Characters next to the surrogate range and past the BMP.
        u"\ud7ff\ue000\U0001F600\U0010FFFF"_qs,
    };
    for (int odd = 0; odd < 9; ++odd) {
        for (int even = 0; even < 9; ++even) {
            int draws = 0;
            const RandomBelow fixed = [&](int bound) {
                const int pick = draws == 0 ? odd : draws == 1 ? even : draws % bound;
                ++draws;
                return pick % bound;
            };
            for (const QString& value : values) {
                draws = 0;
                const QString stored = EncodeConfigValue(value, fixed);
                EXPECT_EQ(stored.toUcs4().size(), value.toUcs4().size() + 2);
                EXPECT_NE(stored.mid(1, stored.size() - 2), value);
                EXPECT_EQ(DecodeConfigValue(stored), value) << odd << even;
                // Every stored character can be written as UTF-8 and read back.
                EXPECT_EQ(QString::fromUtf8(stored.toUtf8()), stored);
            }
        }
    }
}

TEST(ConfigCodecTest, ShortAndEmptyValues) {
    EXPECT_EQ(EncodeConfigValue(QString()), QString());
    EXPECT_EQ(DecodeConfigValue(QString()), QString());
    EXPECT_EQ(DecodeConfigValue(u"ab"_qs), QString());
    // A one-character value is stored as three characters and survives.
    const QString stored = EncodeConfigValue(u"7"_qs);
    EXPECT_EQ(stored.size(), 3);
    EXPECT_EQ(DecodeConfigValue(stored), u"7"_qs);
}

TEST(ConfigCodecTest, DamagedStoredTextStillDecodes) {
    // Hand-edited or foreign values decode to something without failing.
    const QChar lone[] = {QChar(0xD800), QChar(0xDC00), QChar(0xD800)};
    for (const QString& stored : {u"plain text"_qs, QString(lone, 3), u"\"\"\""_qs}) {
        EXPECT_FALSE(DecodeConfigValue(stored).isEmpty());
    }
}

}  // namespace
}  // namespace pelora::storage
