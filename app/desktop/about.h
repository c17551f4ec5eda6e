// The About box's text in the chosen language.
#pragma once

#include <QString>

#include "language.h"

namespace pelora::desktop {

QString AboutText(const Localization& texts, const QString& versionText);

}  // namespace pelora::desktop
