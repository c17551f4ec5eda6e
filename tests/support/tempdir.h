// A temporary folder per test, removed afterwards.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace pelora::test {

class TempDir {
public:
    TempDir();
    QString file(const QString& name) const { return dir_.filePath(name); }
    const QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);

}  // namespace pelora::test
