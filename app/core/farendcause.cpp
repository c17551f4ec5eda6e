#include "farendcause.h"

#include <array>
#include <utility>

#include "storage/calllist.h"
#include "tavox.h"

namespace pelora::core {

namespace {

// Causes that say only that the call ended as calls do.
constexpr int kNormalClearing = 16;
constexpr int kNormalUnspecified = 31;
// The far end chooses the text: a line's worth of it at most.
constexpr qsizetype kMaxShownLength = 80;

// Q.850 cause codes and the texts that say what they mean.
constexpr std::array<std::pair<int, Text>, 15> kMeanings = {{
    {1, Text::NumberNotAssigned},  // unallocated number
    {3, Text::NoRouteToDestination},
    {17, Text::UserBusy},
    {18, Text::NoUserResponding},
    {19, Text::NoAnswer},  // no answer from user
    {21, Text::CallRejected},
    {22, Text::NumberChanged},
    {27, Text::DestinationOutOfOrder},
    {28, Text::InvalidNumberFormat},
    {29, Text::FacilityRejected},
    {34, Text::NoCircuitAvailable},
    {38, Text::NetworkOutOfOrder},
    {41, Text::TemporaryFailure},
    {42, Text::SwitchingEquipmentCongestion},
    {58, Text::NoCommonCodec},  // bearer capability not available
}};

}  // namespace

std::optional<FarEndCause> ParseFarEndCause(const QString& engineText) {
    static const QString kPrefix = QString::fromLatin1(TAVOX_TEXT_CAUSE);
    if (!engineText.startsWith(kPrefix)) {
        return std::nullopt;
    }
    const QString rest = engineText.mid(kPrefix.size());
    const qsizetype space = rest.indexOf(QLatin1Char(' '));
    bool isNumber = false;
    const int code = rest.left(space).toInt(&isNumber);
    if (space < 0 || !isNumber || code < 0) {
        return std::nullopt;
    }
    return FarEndCause{code, rest.mid(space + 1)};
}

std::optional<Text> CauseMeaningText(int code) {
    for (const auto& [cause, text] : kMeanings) {
        if (cause == code) {
            return text;
        }
    }
    return std::nullopt;
}

QString CauseShown(const FarEndCause& cause, std::optional<Text> message,
                   const desktop::Localization& texts) {
    if (message == Text::CallDisconnectedByRemote &&
        (cause.code == 0 || cause.code == kNormalClearing || cause.code == kNormalUnspecified)) {
        return {};
    }
    // One line of printable text, whatever the far end sent.
    const QString own = storage::WithoutControlsAnd(cause.text, u"").simplified();
    if (!own.isEmpty()) {
        return own.left(kMaxShownLength);
    }
    const std::optional<Text> meaning = CauseMeaningText(cause.code);
    return meaning ? texts.LoadText(*meaning) : QString();
}

}  // namespace pelora::core
