// The party text, how the display, the call list and the dial actions write
// the far party: "name"<number>. Every reader splits it here.
#pragma once

#include <QString>

namespace pelora::core {

// "name"<number>. The caller chooses both texts: a name cannot close its
// quotes and a number holds no angle brackets, so the number's "<" is the
// last one even when the name holds "<" and ">" of its own.
QString PartyText(const QString& name, const QString& number);

// Where the number of a party text begins: its "<", the last one in the
// text; -1 when the text has none (typed digits, prompts).
qsizetype NumberStart(const QString& text);

// The number inside a party text: after its "<", without the closing ">";
// the whole text when it has no "<".
QString NumberOf(const QString& text);

}  // namespace pelora::core
