// Scrambling of the server credentials in the settings file. It keeps them
// from being read at a glance; it is not encryption (the file itself is
// readable by its owner only).
#pragma once

#include <QString>
#include <functional>

namespace pelora::storage {

// A source of random numbers in [0, bound); tests pass a fixed one.
using RandomBelow = std::function<int(int bound)>;

// Shifts the characters at odd positions by one random amount and those at
// even positions by another, and frames the result with two marker
// characters that record the shifts. Empty stays empty.
QString EncodeConfigValue(const QString& value, const RandomBelow& random = {});

// Undoes EncodeConfigValue. A text of two characters or fewer is empty. Any
// other text decodes to something, so a damaged file never stops start-up.
QString DecodeConfigValue(const QString& stored);

}  // namespace pelora::storage
