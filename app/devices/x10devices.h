// X10 addresses, function codes and the device table: a name for each of
// the 256 house/unit addresses, kept in section "X10" of the settings file as
// "X1=c12,Garden lights" ... "X100=".
#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>

#include "storage/profile.h"

namespace pelora::devices {

constexpr int kX10Houses = 16;  // A..P
constexpr int kX10Units = 16;   // 1..16
constexpr int kX10Slots = 100;  // keys X1..X100
constexpr int kX10NameLength = 20;

inline const QString kX10Section = QStringLiteral("X10");

// The key of a slot: "X1".."X100".
QString X10SlotKey(int slot);
// The stored device code of an address: house 0..15 and unit 0..15 give
// "a1".."p16".
QString X10DeviceCode(int house, int unit);

// The 4-bit code of house letter or unit number index 1..16 (A..P, 1..16);
// nullopt outside that range.
std::optional<uint8_t> X10Code(int index);

enum class X10Function : uint8_t {
    AllUnitsOff = 0,
    AllLightsOn = 1,
    On = 2,
    Off = 3,
    Dim = 4,
    Bright = 5,
    AllLightsOff = 6,
};

// The command words of actions ("all-u-off", "on", "dim", ...), in any case.
std::optional<X10Function> X10FunctionFromWord(QStringView word);

// Dim or bright steps for a percentage: the whole part of percent / 100 * 22.
int X10DimSteps(int percent);

// The percentage every dim and bright action moves by.
constexpr int kX10ActionDimPercent = 33;

struct X10Address {
    int house;  // 0..15 (A..P)
    int unit;   // 0..15 (units 1..16)
};

class X10DeviceTable {
public:
    // The name at an address, at most 20 characters; empty when unused.
    const QString& name(int house, int unit) const { return names_[house][unit]; }
    void setName(int house, int unit, const QString& name);

    // The first address, house by house and unit by unit, whose name (blanks
    // around it ignored) equals name without regard to case.
    std::optional<X10Address> Find(const QString& name) const;

private:
    std::array<std::array<QString, kX10Units>, kX10Houses> names_{};
};

// Builds the table from slots X1..X100. A blank slot is passed over; a slot
// without a comma ends the reading; a code with a house letter outside a..p
// or a unit outside 1..16 is skipped; a later slot for the same code wins.
X10DeviceTable ReadX10DeviceTable(const storage::ProfileText& text);
X10DeviceTable ReadX10DeviceTable(const storage::ProfileFile& profile);

}  // namespace pelora::devices
