#include "enginelibrary.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>

namespace pelora::core {

QStringList EngineLibrary::candidates(const QString& programFolder) {
    QStringList paths;
    const QString fixed = qEnvironmentVariable("TAVOX_LIBRARY");
    if (!fixed.isEmpty()) {
        return {fixed};
    }
    // By soname: an engine of another interface version is not taken.
    const QString soname = QStringLiteral(TAVOX_SONAME);
    paths << QDir::cleanPath(programFolder + QStringLiteral("/../engine/") + soname)
          << QDir::cleanPath(programFolder + QStringLiteral("/../lib/") + soname) << soname;
    return paths;
}

bool EngineLibrary::load(const QString& programFolder) {
    if (handle_) {
        return true;
    }
    QStringList tried;
    for (const QString& path : candidates(programFolder)) {
        // A bare name goes to the system's search; a path must exist.
        if (path.contains(QLatin1Char('/')) && !QFile::exists(path)) {
            tried << path;
            continue;
        }
        handle_ = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            error_.clear();
            return true;
        }
        tried << path + QStringLiteral(" (") + QString::fromLocal8Bit(::dlerror()) +
                     QStringLiteral(")");
    }
    error_ = QStringLiteral("The engine library libtavox.so could not be loaded. Tried: ") +
             tried.join(QStringLiteral(", "));
    return false;
}

void* EngineLibrary::symbol(const char* name, bool required) {
    if (!handle_) {
        return nullptr;
    }
    void* address = ::dlsym(handle_, name);
    if (!address && required) {
        error_ = QStringLiteral(
                     "The engine library has no function %1; it may be from another "
                     "version of Pelora.")
                     .arg(QLatin1String(name));
    }
    return address;
}

EngineLibrary::~EngineLibrary() {
    // The engine's thread and callbacks may outlive any object here, so the
    // library stays loaded until the process ends.
}

}  // namespace pelora::core
