#include "language.h"

#include "storage/settings.h"

namespace pelora::desktop {

void Localization::setLanguageIndex(int index) {
    index_ = (index >= 0 && index < kLanguageMenuEntries) ? index : 0;
    const int language = index_ == 0 ? 0 : index_ - 1;
    offset_ = 1000 * language;
    const LanguageInfo& info = languageInfo(language);
    localeId_ = info.localeId;
    credit_ = QString::fromUtf8(info.translatorCredit);
}

void Localization::ApplyLanguage(const storage::ProfileFile& profile, int index) {
    setLanguageIndex(index);
    profile.writeInt(storage::section::kGeneral, storage::key::kLanguage, index_);
}

QString Localization::LoadText(Text text) const {
    return table_->text(IdOf(text) + offset_).value_or(QString());
}

QString Localization::LoadText(std::optional<Text> text) const {
    return text ? LoadText(*text) : QString();
}

int CharsetOfLocale(int localeId) {
    for (int language = 0; language < kLanguageCount; ++language) {
        if (languageInfo(language).localeId == localeId) {
            return languageInfo(language).charset;
        }
    }
    return 0;
}

}  // namespace pelora::desktop
