// The numbered text table in eleven languages. Language L holds its texts
// under base id + 1000 * L; the English texts are base ids 101..356.
#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace pelora::desktop {

constexpr int kLanguageCount = 11;
constexpr int kFirstTextId = 101;
constexpr int kLastTextId = 364;

struct LanguageInfo {
    const char* file;  // resource file name under :/lang/
    const char* name;  // English name
    int localeId;
    int charset;
    const char* translatorCredit;
};

// A menu title as a window title: without its mnemonic marker, which is
// "&" before a letter (or " (&X)" at the end, where the script has no
// letters for Alt to reach); "&&" stands for "&".
QString WithoutMnemonic(const QString& title);

// Languages 0 (English) .. 10 (Swedish).
const LanguageInfo& languageInfo(int language);

class TextTable {
public:
    // The table built into the program.
    static const TextTable& builtIn();

    // Parses one language file: "id \"text\"" lines, "#" comments. Lines
    // that do not parse are reported in errors and skipped.
    static QHash<int, QString> parseLanguageFile(const QString& content, QStringList* errors);

    // The text of an absolute id (base id + 1000 * language). A text that a
    // language lacks falls back to English; an unknown id gives nullopt.
    std::optional<QString> text(int id) const;

    void addLanguage(int language, const QHash<int, QString>& texts);

private:
    QHash<int, QString> texts_;
};

}  // namespace pelora::desktop
