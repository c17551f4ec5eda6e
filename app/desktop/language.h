// The chosen user-interface language and the texts it selects.
#pragma once

#include <QString>
#include <optional>

#include "storage/profile.h"
#include "texttable.h"

namespace pelora::desktop {

// Language menu indexes: 0 is the hidden "user default" (English), 1 English,
// 2 Romanian ... 11 Swedish.
constexpr int kLanguageMenuEntries = 12;

class Localization {
public:
    explicit Localization(const TextTable& table = TextTable::builtIn()) : table_(&table) {}

    // Sets the language state for a menu index; an index outside 0..11 is
    // taken as 0, so a damaged setting still gives readable texts.
    void setLanguageIndex(int index);

    // Stores LanguageIndex in the settings file and sets the language state.
    void ApplyLanguage(const storage::ProfileFile& profile, int index);

    int LanguageIndex() const { return index_; }
    int LanguageOffset() const { return offset_; }
    int LocaleId() const { return localeId_; }
    const QString& TranslatorCredit() const { return credit_; }

    // The text in the chosen language (English where the language lacks it).
    QString LoadText(Text text) const;
    // No text reads as empty: a blank caption, no reason given.
    QString LoadText(std::optional<Text> text) const;

private:
    const TextTable* table_;
    int index_ = 0;
    int offset_ = 0;
    int localeId_ = 2057;
    QString credit_ = QString::fromLatin1(languageInfo(0).translatorCredit);
};

// The window character set of a locale: 238 East European, 222 Thai, else 0.
int CharsetOfLocale(int localeId);

}  // namespace pelora::desktop
