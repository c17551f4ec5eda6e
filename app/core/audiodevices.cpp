#include "audiodevices.h"

#include <algorithm>

#include "storage/settings.h"

namespace pelora::core {

namespace {

constexpr int kRecord = TAVOX_DEVICE_INPUT;
constexpr int kPlay = TAVOX_DEVICE_OUTPUT;
constexpr int kRing = TAVOX_DEVICE_RING;

// The system's default device, by the name the old platform gave it and the
// names PortAudio gives it on this one.
bool isSystemDefault(const QString& name) {
    return name.contains(QStringLiteral("Microsoft Sound Mapper")) ||
           name == QStringLiteral("default") || name == QStringLiteral("sysdefault");
}

struct Match {
    int& id;
    QString fallback;
    const QString& stored;

    void consider(const EngineDevice& d) {
        if (isSystemDefault(d.name)) {
            id = d.devId;
            fallback = d.name;
        }
        if (d.name == stored) {
            id = d.devId;
            fallback.clear();
        }
    }
};

}  // namespace

QString CutAtNul(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

std::vector<EngineDevice> ListEngineDevices(EngineApi& engine) {
    int count = 0;
    int input = 0;
    int output = 0;
    int ring = 0;
    engine.AudioDevicesGetSatus(&count, &input, &output, &ring);
    std::vector<EngineDevice> devices;
    for (int i = 0; i < count; ++i) {
        char name[100] = {};
        EngineDevice d;
        if (engine.AudioDevicesGetOne(i, name, &d.capabilities, &d.devId) != 0) {
            continue;
        }
        d.name = CutAtNul(QString::fromUtf8(name, qstrnlen(name, sizeof name))).trimmed();
        devices.push_back(d);
    }
    return devices;
}

DeviceChoice ChooseDevices(const std::vector<EngineDevice>& devices, const QString& play,
                           const QString& record, const QString& ring,
                           const DeviceChoice& current) {
    DeviceChoice c = current;
    Match rec{c.record, {}, record};
    Match out{c.play, {}, play};
    Match rng{c.ring, {}, ring};
    for (const EngineDevice& d : devices) {
        if (d.capabilities & kRecord) {
            rec.consider(d);
        }
        if (d.capabilities & kPlay) {
            out.consider(d);
        }
        if (d.capabilities & kRing) {
            rng.consider(d);
        }
    }
    if (ring == storage::defaults::kPcSpeaker) {
        c.ring = c.play;
        rng.fallback = storage::defaults::kPcSpeaker;
    }
    c.recordName = rec.fallback.isEmpty() ? record : rec.fallback;
    c.playName = out.fallback.isEmpty() ? play : out.fallback;
    c.ringName = rng.fallback.isEmpty() ? ring : rng.fallback;
    return c;
}

bool SelectAudioDevices(EngineApi& engine, const storage::ProfileFile& profile,
                        storage::GeneralSettings& settings) {
    const std::vector<EngineDevice> devices = ListEngineDevices(engine);
    if (devices.empty()) {
        return false;
    }
    using namespace storage;
    DeviceChoice current;
    int count = 0;
    engine.AudioDevicesGetSatus(&count, &current.record, &current.play, &current.ring);
    const DeviceChoice c = ChooseDevices(devices, settings.playDevice, settings.recordDevice,
                                         settings.ringDevice, current);
    engine.AudioDevicesSet(c.record, c.play, c.ring);
    settings.playDevice = c.playName;
    settings.recordDevice = c.recordName;
    settings.ringDevice = c.ringName;
    profile.writeText(section::kGeneral, key::kPlay, c.playName);
    profile.writeText(section::kGeneral, key::kRec, c.recordName);
    profile.writeText(section::kGeneral, key::kRing, c.ringName);
    return true;
}

void SwitchAudioDevices(EngineApi& engine, const storage::ProfileFile& profile,
                        const QStringList& texts) {
    const auto named = [&texts](const QString& name) {
        return std::any_of(texts.begin(), texts.end(), [&name](const QString& text) {
            return !text.isEmpty() && name.contains(text);
        });
    };
    const std::vector<EngineDevice> devices = ListEngineDevices(engine);
    if (devices.empty()) {
        return;
    }
    using namespace storage;
    int record = 0;
    int play = 0;
    int ring = 0;
    int count = 0;
    engine.AudioDevicesGetSatus(&count, &record, &play, &ring);
    QString recordName = profile.readText(section::kGeneral, key::kRec, defaults::kRec).trimmed();
    QString playName = profile.readText(section::kGeneral, key::kPlay, defaults::kPlay).trimmed();
    const QString ringName =
        profile.readText(section::kGeneral, key::kRing, defaults::kRing).trimmed();
    for (const EngineDevice& d : devices) {
        if ((d.capabilities & kRecord) && named(d.name)) {
            record = d.devId;
            recordName = d.name;
        }
        if ((d.capabilities & kPlay) && named(d.name)) {
            play = d.devId;
            playName = d.name;
        }
        if ((d.capabilities & kRing) && d.name == ringName) {
            ring = d.devId;
        }
    }
    engine.AudioDevicesSet(record, play, ring);
    profile.writeText(section::kGeneral, key::kPlay, playName);
    profile.writeText(section::kGeneral, key::kRec, recordName);
}

}  // namespace pelora::core
