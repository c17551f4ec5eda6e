// The folder that holds the user's files: configuration, call list,
// phonebook, status log.
#pragma once

#include <QString>
#include <QStringList>

namespace pelora::storage {

// The environment variable that names the data folder.
inline constexpr char kDataFolderVariable[] = "PELORA_HOME";

// $PELORA_HOME when set, else $XDG_CONFIG_HOME/pelora, else ~/.config/pelora.
QString dataFolderPath();

// Creates the folder (and missing parents) when it does not exist, and leaves
// the folder itself with owner-only access (0700); the parents it creates
// keep the usual rights. Returns false when it cannot be created.
bool ensureDataFolder(const QString& folder);

// The program's files in the data folder.
struct DataFiles {
    QString config;     // pelora.cfg
    QString callList;   // pelora.cl
    QString phonebook;  // pelora.pb
    QString statusLog;  // pelora.log

    static DataFiles in(const QString& folder);

    // The names of the files that are replaced atomically.
    static QStringList rewrittenNames();
};

}  // namespace pelora::storage
