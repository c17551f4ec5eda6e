// A list file read whole and rewritten whole: the call list, the phonebook.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace pelora::storage {

class FileProblems;

class ListFile {
public:
    // Whether a file's text has the form of its kind (its marker lines).
    using FormCheck = std::function<bool(const QString& text)>;

    // kind names the file for the user ("a call list").
    ListFile(QString path, QString emptyForm, QString kind, FormCheck hasForm)
        : path_(std::move(path)),
          emptyForm_(std::move(emptyForm)),
          kind_(std::move(kind)),
          hasForm_(std::move(hasForm)) {}

    const QString& path() const { return path_; }

    // Problems are told here (may be null).
    void setProblems(FileProblems* problems) { problems_ = problems; }

    // The file's text with CRLF line ends. A missing file is created in its
    // empty form. A file without the form of its kind, or that is no text,
    // is kept as "<name>.bad" and starts anew in its empty form. A file that
    // exists but cannot be read, or could not be kept, gives nullopt: the
    // caller keeps what it holds, and nothing is written to the file until a
    // later read succeeds, so it is never replaced by a text that lacks what
    // it holds.
    std::optional<QString> read();

    // Replaces the file with text. Refused (false) while the file could not
    // be read.
    bool write(const QString& text);

    bool held() const { return held_; }

private:
    QString path_;
    QString emptyForm_;
    QString kind_;
    FormCheck hasForm_;
    FileProblems* problems_ = nullptr;
    bool held_ = false;
};

}  // namespace pelora::storage
