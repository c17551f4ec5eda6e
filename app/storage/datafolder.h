// The folder that holds the user's files: configuration, call list,
// phonebook, status log.
#pragma once

#include <QString>

namespace pelora::storage {

// $PELORA_HOME when set, else $XDG_CONFIG_HOME/pelora, else ~/.config/pelora.
QString dataFolderPath();

// Creates the folder (and missing parents) with owner-only access when it does
// not exist. Returns false when it cannot be created.
bool ensureDataFolder(const QString& folder);

// The program's files in the data folder.
struct DataFiles {
    QString config;     // pelora.cfg
    QString callList;   // pelora.cl
    QString phonebook;  // pelora.pb
    QString statusLog;  // pelora.log

    static DataFiles in(const QString& folder);
};

}  // namespace pelora::storage
