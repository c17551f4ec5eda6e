// The far end's reason for ending a call, as the engine tells it right after
// its message Text::CallDisconnectedByRemote or Text::CallRejectedByRemote
// (rejected, busy, congested), and what
// the status line makes of it.
#pragma once

#include <QString>
#include <optional>

#include "desktop/language.h"

namespace pelora::core {

struct FarEndCause {
    int code = 0;  // Q.850, as IAX2 carries it; 0: none given
    QString text;  // as the far end sent it; empty: none given
};

// The cause in an engine text (TAVOX_TEXT_CAUSE); nullopt for any other text.
std::optional<FarEndCause> ParseFarEndCause(const QString& engineText);

// The text that says what a cause code means; nullopt for a code without one.
std::optional<Text> CauseMeaningText(int code);

// What the status line shows for a cause that followed the engine's message
// `message` (nullopt: none yet): the far end's own text, else what its code
// means; empty to keep showing the message. A hang-up by the far end keeps
// its message unless its code tells more than a normal clearing.
QString CauseShown(const FarEndCause& cause, std::optional<Text> message,
                   const desktop::Localization& texts);

}  // namespace pelora::core
