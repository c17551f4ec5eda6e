#include "farendcause.h"

#include <array>
#include <utility>

#include "storage/calllist.h"
#include "tavox.h"

namespace pelora::core {

namespace {

// The engine's "Call disconnected by remote".
constexpr int kHungUpByFarEnd = 107;
// Causes that say only that the call ended as calls do.
constexpr int kNormalClearing = 16;
constexpr int kNormalUnspecified = 31;
// The far end chooses the text: a line's worth of it at most.
constexpr qsizetype kMaxShownLength = 80;

// Q.850 cause codes and the texts that say what they mean.
constexpr std::array<std::pair<int, int>, 15> kMeanings = {{
    {1, 347},   // unallocated number
    {3, 348},   // no route to destination
    {17, 349},  // user busy
    {18, 350},  // no user responding
    {19, 351},  // no answer from user
    {21, 352},  // call rejected
    {22, 353},  // number changed
    {27, 354},  // destination out of order
    {28, 355},  // invalid number format
    {29, 356},  // facility rejected
    {34, 357},  // no circuit available
    {38, 358},  // network out of order
    {41, 359},  // temporary failure
    {42, 360},  // switching equipment congestion
    {58, 361},  // bearer capability not available: no common codec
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

int CauseMeaningText(int code) {
    for (const auto& [cause, text] : kMeanings) {
        if (cause == code) {
            return text;
        }
    }
    return 0;
}

QString CauseShown(const FarEndCause& cause, int message, const desktop::Localization& texts) {
    if (message == kHungUpByFarEnd &&
        (cause.code == 0 || cause.code == kNormalClearing || cause.code == kNormalUnspecified)) {
        return {};
    }
    // One line of printable text, whatever the far end sent.
    const QString own = storage::WithoutControlsAnd(cause.text, u"").simplified();
    if (!own.isEmpty()) {
        return own.left(kMaxShownLength);
    }
    const int meaning = CauseMeaningText(cause.code);
    return meaning != 0 ? texts.LoadText(meaning) : QString();
}

}  // namespace pelora::core
