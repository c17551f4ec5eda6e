// The engine library, bound by export name at first use. The program does
// not link against it, so a missing or broken library is a clear message at
// start instead of a loader error.
#pragma once

#include <QString>
#include <QStringList>

#include "tavox.h"

namespace pelora::core {

class EngineLibrary {
public:
    // Where the library is looked for: $TAVOX_LIBRARY, then next to the
    // program (../engine in a build tree, ../lib when installed), then the
    // system's library path.
    static QStringList candidates(const QString& programFolder);

    // Loads the library. False with error() set when it cannot be loaded.
    bool load(const QString& programFolder);
    bool loaded() const { return handle_ != nullptr; }
    // What went wrong, for the user.
    const QString& error() const { return error_; }

    // The export of that name and type; nullptr (and error() set) when the
    // library lacks it.
    template <typename F>
    F bind(const char* name) {
        return reinterpret_cast<F>(symbol(name));
    }

    // The export of that name and type; nullptr, with nothing reported,
    // when the library is from before that export.
    template <typename F>
    F bindIfPresent(const char* name) {
        return reinterpret_cast<F>(symbol(name, false));
    }

    ~EngineLibrary();

private:
    void* symbol(const char* name, bool required = true);

    void* handle_ = nullptr;
    QString error_;
};

}  // namespace pelora::core
