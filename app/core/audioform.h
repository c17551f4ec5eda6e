// The audio settings form: devices, latency, codecs offered and preferred,
// filters, level meters, key click and No Ring. Some boxes act at once; the
// rest is stored and applied on OK. The dialog shows these fields and
// reports clicks; it holds no logic.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>

#include "appstate.h"
#include "audiodevices.h"
#include "desktop/language.h"
#include "engineapi.h"
#include "storage/profile.h"
#include "storage/settings.h"

namespace pelora::core {

// The codec rows, in the order the form shows them.
constexpr int kCodecCount = 5;
extern const std::array<int, kCodecCount> kCodecFormats;  // uLaw, aLaw, GSM, iLBC, Speex
extern const std::array<const char*, kCodecCount> kCodecNames;

// The latencies OK accepts, in milliseconds. The engine takes 0 or less as
// "none set", and the setting is kept in 16 bits.
constexpr int kMinimumLatency = 1;
constexpr int kMaximumLatency = std::numeric_limits<int16_t>::max();

// The status log's line for a device listing in debug mode.
inline const QString kDevicesListedLine =
    QStringLiteral("DEBUG: Config Audio - > Load Extra Devices");

class AudioForm {
public:
    // writeLog: writes a line to the status log at once.
    AudioForm(storage::GeneralSettings& settings, const storage::ProfileFile& profile,
              EngineApi& engine, AppState& state, const desktop::Localization& texts,
              std::function<void(const QString& line)> writeLog = {})
        : settings_(settings),
          profile_(profile),
          engine_(engine),
          state_(state),
          texts_(texts),
          writeLog_(std::move(writeLog)) {}

    void Load();

    // Boxes that act at once.
    void SetLevelMeters(bool on);
    void SetNoRing(bool on);
    void SetCodec(int row, bool checked);

    // OK: false keeps the form open and changes nothing, with refusal()
    // saying why (a latency outside the range above).
    bool Ok();
    const QString& refusal() const { return refusal_; }

    QStringList recordDevices;
    QStringList playDevices;
    QStringList ringDevices;  // the last entry is the "PC Speaker" text
    // Selected rows, -1 for none. A stored name the list lacks selects the
    // device the engine uses in its place.
    int record = -1;
    int play = -1;
    int ring = -1;
    QString latency;
    bool beep = false;
    bool denoise = false;
    bool gainControl = false;
    bool echoCancel = false;
    std::array<bool, kCodecCount> codecChecked{};
    int defaultCodec = -1;  // the selected option button, -1 for none

    bool levelMeters() const { return settings_.levelMeters; }
    bool noRing() const { return (settings_.others & storage::option::kNoRing) != 0; }
    bool ringListEnabled() const { return !noRing(); }
    // Whether the engine can play a codec row at all.
    static bool Playable(int row);

private:
    storage::GeneralSettings& settings_;
    const storage::ProfileFile& profile_;
    EngineApi& engine_;
    AppState& state_;
    const desktop::Localization& texts_;
    std::function<void(const QString& line)> writeLog_;
    QString refusal_;
};

}  // namespace pelora::core
