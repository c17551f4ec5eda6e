#include "audioform.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "tavox.h"

namespace pelora::core {

const std::array<int, kCodecCount> kCodecFormats = {
    TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ALAW, TAVOX_FORMAT_GSM, TAVOX_FORMAT_ILBC, TAVOX_FORMAT_SPEEX};
const std::array<const char*, kCodecCount> kCodecNames = {"uLaw", "aLaw", "GSM", "iLBC", "Speex"};

namespace {

int indexOf(const QStringList& list, const QString& text) {
    return static_cast<int>(list.indexOf(text));
}

// The row of name, else the row of the device the engine uses.
int rowOf(const QStringList& list, const QString& name, const std::vector<int>& ids, int inUse) {
    const int row = indexOf(list, name);
    if (row >= 0) {
        return row;
    }
    const auto found = std::find(ids.begin(), ids.end(), inUse);
    return found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
}
}  // namespace

bool AudioForm::Playable(int row) {
    return row >= 0 && row < kCodecCount && (kCodecFormats[row] & TAVOX_FORMATS_PLAYABLE) != 0;
}

void AudioForm::Load() {
    latency = QString::number(settings_.latency);
    recordDevices.clear();
    playDevices.clear();
    ringDevices.clear();
    std::vector<int> playIds;
    std::vector<int> recordIds;
    std::vector<int> ringIds;
    for (const EngineDevice& d : ListEngineDevices(engine_)) {
        if (d.capabilities & TAVOX_DEVICE_OUTPUT) {
            playDevices << d.name;
            playIds.push_back(d.devId);
        }
        if (d.capabilities & TAVOX_DEVICE_INPUT) {
            recordDevices << d.name;
            recordIds.push_back(d.devId);
        }
        if (d.capabilities & TAVOX_DEVICE_RING) {
            ringDevices << d.name;
            ringIds.push_back(d.devId);
        }
    }
    if (state_.DebugMode && writeLog_) {
        writeLog_(kDevicesListedLine);
    }
    ringDevices << texts_.LoadText(Text::PcSpeaker);
    // A fresh setup stores no names yet: its boxes show what the engine
    // plays and records on all the same.
    int count = 0;
    int recordInUse = -1;
    int playInUse = -1;
    int ringInUse = -1;
    engine_.AudioDevicesGetSatus(&count, &recordInUse, &playInUse, &ringInUse);
    play = rowOf(playDevices, settings_.playDevice.trimmed(), playIds, playInUse);
    record = rowOf(recordDevices, settings_.recordDevice.trimmed(), recordIds, recordInUse);
    ring = settings_.ringDevice == storage::defaults::kPcSpeaker
               ? static_cast<int>(ringDevices.size()) - 1
               : rowOf(ringDevices, settings_.ringDevice, ringIds, ringInUse);
    beep = settings_.beep;
    denoise = settings_.denoise;
    gainControl = settings_.gainControl;
    echoCancel = settings_.echoCancel;
    defaultCodec = -1;
    for (int i = 0; i < kCodecCount; ++i) {
        codecChecked[i] = Playable(i) && (settings_.allowedFormats & kCodecFormats[i]) != 0;
        if (settings_.preferredFormat == kCodecFormats[i]) {
            defaultCodec = i;
        }
    }
}

void AudioForm::SetLevelMeters(bool on) {
    settings_.levelMeters = on;
    state_.LevelMetersOn = on;
    engine_.SetLevelReports(on);
}

void AudioForm::SetNoRing(bool on) {
    settings_.others = on ? (settings_.others | storage::option::kNoRing)
                          : (settings_.others & ~storage::option::kNoRing);
    profile_.writeInt(storage::section::kGeneral, storage::key::kOthers, settings_.others);
}

void AudioForm::SetCodec(int row, bool checked) {
    if (!Playable(row)) {
        return;
    }
    codecChecked[row] = checked;
    if (!checked && defaultCodec == row) {
        // Each checked codec is selected in turn: the last one stays.
        defaultCodec = -1;
        for (int i = 0; i < kCodecCount; ++i) {
            if (codecChecked[i]) {
                defaultCodec = i;
            }
        }
    }
}

bool AudioForm::Ok() {
    using namespace storage;
    // Checked before anything is taken: a refused OK leaves the settings as
    // they were, should the user then cancel.
    bool isNumber = false;
    const int ms = latency.trimmed().toInt(&isNumber);
    if (!isNumber || ms < kMinimumLatency || ms > kMaximumLatency) {
        refusal_ =
            QStringLiteral("The latency must be a whole number of milliseconds from %1 to %2.")
                .arg(kMinimumLatency)
                .arg(kMaximumLatency);
        return false;
    }
    refusal_.clear();
    if (play >= 0 && play < playDevices.size()) {
        settings_.playDevice = playDevices[play];
    }
    if (record >= 0 && record < recordDevices.size()) {
        settings_.recordDevice = recordDevices[record];
    }
    if (ring >= 0 && ring < ringDevices.size()) {
        settings_.ringDevice =
            ring == ringDevices.size() - 1 ? storage::defaults::kPcSpeaker : ringDevices[ring];
    }
    settings_.latency = ms;
    settings_.beep = beep;
    settings_.denoise = denoise;
    settings_.gainControl = gainControl;
    settings_.echoCancel = echoCancel;
    // The first selected in the order uLaw, aLaw, GSM, iLBC, Speex.
    if (defaultCodec >= 0) {
        settings_.preferredFormat = kCodecFormats[defaultCodec];
    }
    int offered = 0;
    for (int i = 0; i < kCodecCount; ++i) {
        if (codecChecked[i]) {
            offered += kCodecFormats[i];
        }
    }
    settings_.allowedFormats = offered;
    profile_.update([&](ProfileText& text) {
        const QString& g = section::kGeneral;
        const auto flag = [&](const QString& name, bool on) {
            return text.setValue(g, name, on ? QStringLiteral("1") : QStringLiteral("0"));
        };
        return flag(key::kBeep, beep) && flag(key::kVuMeter, settings_.levelMeters) &&
               flag(key::kDenoise, denoise) && flag(key::kAgc, gainControl) &&
               flag(key::kEcho, echoCancel) &&
               text.setValue(g, key::kLatency, QString::number(ms)) &&
               text.setValue(g, key::kFormat, QString::number(settings_.preferredFormat)) &&
               text.setValue(g, key::kFormatAllowed, QString::number(offered));
    });
    engine_.SetFilters((denoise ? TAVOX_FILTER_DENOISE : 0) + (gainControl ? TAVOX_FILTER_AGC : 0) +
                       (echoCancel ? TAVOX_FILTER_ECHO : 0));
    ::setenv("PA_MIN_LATENCY_MSEC", QByteArray::number(settings_.latency).constData(), 1);
    engine_.SetFormats(settings_.preferredFormat, offered);
    // Stores the device names, as settled against the engine's list.
    SelectAudioDevices(engine_, profile_, settings_);
    return true;
}

}  // namespace pelora::core
