#include "x10devices.h"

namespace pelora::devices {

namespace {

// House letters A..P and unit numbers 1..16 share one code table.
constexpr std::array<uint8_t, 16> kCodes = {0x6, 0xE, 0x2, 0xA, 0x1, 0x9, 0x5, 0xD,
                                            0x7, 0xF, 0x3, 0xB, 0x0, 0x8, 0x4, 0xC};

struct FunctionWord {
    const char* word;
    X10Function function;
};
constexpr FunctionWord kFunctionWords[] = {
    {"all-u-off", X10Function::AllUnitsOff},
    {"all-l-on", X10Function::AllLightsOn},
    {"on", X10Function::On},
    {"off", X10Function::Off},
    {"dim", X10Function::Dim},
    {"bri", X10Function::Bright},
    {"all-l-off", X10Function::AllLightsOff},
};

constexpr int kMaxDimSteps = 22;
constexpr int kFullPercent = 100;

// The leading decimal number of text (blanks before it skipped); 0 without
// digits. Stops before it could overflow: such a unit is out of range anyway.
int leadingNumber(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' ')) {
        ++i;
    }
    int value = 0;
    for (; i < text.size() && text[i].isDigit() && value < 1000; ++i) {
        value = value * 10 + text[i].digitValue();
    }
    return value;
}

// The address of a stored device code ("c12", "A3"), or nullopt when it
// names none.
std::optional<X10Address> addressOf(QStringView code) {
    // A code too short to hold a letter and a number files under A1.
    if (code.size() < 2) {
        return X10Address{0, 0};
    }
    const QChar letter = code[0].toLower();
    if (letter < QLatin1Char('a') || letter > QLatin1Char('p')) {
        return std::nullopt;
    }
    const int unit = leadingNumber(code.mid(1)) - 1;
    if (unit < 0 || unit >= kX10Units) {
        return std::nullopt;
    }
    return X10Address{letter.unicode() - u'a', unit};
}

}  // namespace

QString X10SlotKey(int slot) {
    return QStringLiteral("X%1").arg(slot);
}

QString X10DeviceCode(int house, int unit) {
    return QChar(char16_t(u'a' + house)) + QString::number(unit + 1);
}

std::optional<uint8_t> X10Code(int index) {
    if (index < 1 || index > int(kCodes.size())) {
        return std::nullopt;
    }
    return kCodes[size_t(index - 1)];
}

std::optional<X10Function> X10FunctionFromWord(QStringView word) {
    for (const FunctionWord& entry : kFunctionWords) {
        if (word.compare(QLatin1String(entry.word), Qt::CaseInsensitive) == 0) {
            return entry.function;
        }
    }
    return std::nullopt;
}

int X10DimSteps(int percent) {
    if (percent <= 0) {
        return 0;
    }
    if (percent >= kFullPercent) {
        return kMaxDimSteps;
    }
    return percent * kMaxDimSteps / kFullPercent;
}

void X10DeviceTable::setName(int house, int unit, const QString& name) {
    names_[size_t(house)][size_t(unit)] = name.left(kX10NameLength);
}

std::optional<X10Address> X10DeviceTable::Find(const QString& name) const {
    for (int house = 0; house < kX10Houses; ++house) {
        for (int unit = 0; unit < kX10Units; ++unit) {
            const QString& stored = names_[size_t(house)][size_t(unit)];
            const QString trimmed = stored.trimmed();
            if (!trimmed.isEmpty() && trimmed.compare(name, Qt::CaseInsensitive) == 0) {
                return X10Address{house, unit};
            }
        }
    }
    return std::nullopt;
}

X10DeviceTable ReadX10DeviceTable(const storage::ProfileText& text) {
    X10DeviceTable table;
    for (int slot = 1; slot <= kX10Slots; ++slot) {
        const QString value = storage::ReadText(text, kX10Section, X10SlotKey(slot), QString());
        if (value.trimmed().isEmpty()) {
            continue;
        }
        const qsizetype comma = value.indexOf(QLatin1Char(','));
        if (comma < 0) {
            break;  // the rest of the list is not read
        }
        if (const auto address = addressOf(QStringView(value).left(comma))) {
            table.setName(address->house, address->unit, value.mid(comma + 1));
        }
    }
    return table;
}

X10DeviceTable ReadX10DeviceTable(const storage::ProfileFile& profile) {
    return ReadX10DeviceTable(profile.snapshot());
}

}  // namespace pelora::devices
