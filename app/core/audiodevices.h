// Choosing the engine's audio devices by the names stored in the settings.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "engineapi.h"
#include "storage/profile.h"
#include "storage/settings.h"

namespace pelora::core {

struct EngineDevice {
    QString name;
    int capabilities = 0;
    int devId = 0;
};

// The engine's devices, names cut at NUL and trimmed.
std::vector<EngineDevice> ListEngineDevices(EngineApi& engine);

// text up to its first NUL character.
QString CutAtNul(const QString& text);

struct DeviceChoice {
    int record = 0;
    int play = 0;
    int ring = 0;
    QString recordName;
    QString playName;
    QString ringName;
};

// Matches the stored names against the devices: an exact name wins, else
// the system default (whose name holds "Microsoft Sound Mapper" on the old
// platform, "default" here) is taken and its name stored. "PC Speaker" as
// ring device rings on the play device.
// A kind that nothing matches keeps the id in current.
DeviceChoice ChooseDevices(const std::vector<EngineDevice>& devices, const QString& play,
                           const QString& record, const QString& ring,
                           const DeviceChoice& current = {});

// Runs the choice for the settings' device names against the engine, then
// stores the names it settled on, in the file and in settings. False when
// the engine has no device at all.
bool SelectAudioDevices(EngineApi& engine, const storage::ProfileFile& profile,
                        storage::GeneralSettings& settings);

// Moves record and play to the devices whose names contain any of texts
// (an empty text matches nothing), and stores their names.
void SwitchAudioDevices(EngineApi& engine, const storage::ProfileFile& profile,
                        const QStringList& texts);

}  // namespace pelora::core
