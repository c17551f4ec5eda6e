#include "configcodec.h"

#include <QList>
#include <QRandomGenerator>

namespace pelora::storage {

namespace {

constexpr int kMaxShift = 9;
// Markers are letters; the shift is the letter's code modulo 9, plus one.
// Letters never sit at the ends of a value by accident of the shifting, and
// profile readers do not strip them as they strip spaces and quotes.
constexpr char16_t kMarkerLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int shiftOfMarker(QChar marker) {
    return static_cast<int>(marker.unicode() % kMaxShift) + 1;
}

QChar markerFor(int shift, const RandomBelow& random) {
    QList<QChar> candidates;
    for (char16_t c : kMarkerLetters) {
        if (c != 0 && shiftOfMarker(QChar(c)) == shift) {
            candidates.append(QChar(c));
        }
    }
    return candidates[random(static_cast<int>(candidates.size()))];
}

// Shifting works on Unicode scalar values, skipping the surrogate range, so
// every character shifts to a character that survives UTF-8.
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateCount = 0x800;
constexpr char32_t kScalarCount = 0x110000 - kSurrogateCount;

char32_t toIndex(char32_t c) {
    return c < kSurrogateFirst ? c : c - kSurrogateCount;
}
char32_t fromIndex(char32_t i) {
    return i < kSurrogateFirst ? i : i + kSurrogateCount;
}

char32_t shifted(char32_t c, int shift) {
    const char32_t index = toIndex(c);
    const auto moved = (static_cast<long long>(index) + shift + kScalarCount) % kScalarCount;
    return fromIndex(static_cast<char32_t>(moved));
}

QString shiftAlternately(const QList<uint>& chars, int oddShift, int evenShift) {
    QString out;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        // Position i + 1 is odd for even i.
        const int shift = (i % 2 == 0) ? oddShift : evenShift;
        const char32_t c = shifted(chars[i], shift);
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

int systemRandom(int bound) {
    return static_cast<int>(QRandomGenerator::system()->bounded(bound));
}

}  // namespace

QString EncodeConfigValue(const QString& value, const RandomBelow& random) {
    if (value.isEmpty()) {
        return QString();
    }
    const RandomBelow draw = random ? random : RandomBelow(systemRandom);
    const int oddShift = draw(kMaxShift) + 1;
    const int evenShift = draw(kMaxShift) + 1;
    return markerFor(oddShift, draw) + shiftAlternately(value.toUcs4(), oddShift, evenShift) +
           markerFor(evenShift, draw);
}

QString DecodeConfigValue(const QString& stored) {
    if (stored.size() <= 2) {
        return QString();
    }
    const int oddShift = shiftOfMarker(stored.front());
    const int evenShift = shiftOfMarker(stored.back());
    return shiftAlternately(stored.mid(1, stored.size() - 2).toUcs4(), -oddShift, -evenShift);
}

}  // namespace pelora::storage
