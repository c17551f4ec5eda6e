#include "settings.h"

#include "configcodec.h"

namespace pelora::storage {

const QString defaults::kKeyMap = QStringLiteral(
    "1|1|049,2|2|050,3|3|051,4|4|052,5|5|053,6|6|054,7|7|055,"
    "8|8|056,9|9|057,0|0|048,*|*|042,#|#|035,TRANSFER|t|116,"
    "DELETE|BACKSPACE|008,DIAL|ENTER|013,HANGUP|ESC|027,"
    "REDIAL|SPACE|032,ANSWER|SPACE|032,REJECT|r|114,MEM|m|109,"
    "VOLUP|UP|038,VOLDOWN|DOWN|040,MUTE|s|115,MINIMIZE|z|122,"
    "EXIT|x|120,AAEna|a|097,BTEna|b|098,X10Ena|o|111,IREna|i|105,"
    "AppEna|p|112,MONITOR|y|121,");

namespace {

bool readFlag(const ProfileFile& profile, const QString& name, int defaultValue) {
    return profile.readInt(section::kGeneral, name, defaultValue) != 0;
}

QString serverKey(int server, const char* column) {
    return QString::number(server) + QLatin1String(column);
}

}  // namespace

GeneralSettings ReadGeneralSettings(const ProfileFile& profile) {
    const QString& general = section::kGeneral;
    GeneralSettings s;
    s.language = profile.readInt(general, key::kLanguage, 0);
    s.playDevice = profile.readText(general, key::kPlay, defaults::kPlay).trimmed();
    s.recordDevice = profile.readText(general, key::kRec, defaults::kRec).trimmed();
    s.ringDevice = profile.readText(general, key::kRing, defaults::kRing).trimmed();
    s.preferredFormat = profile.readInt(general, key::kFormat, defaults::kFormat);
    s.allowedFormats = profile.readInt(general, key::kFormatAllowed, defaults::kFormatAllowed);
    s.silenceThreshold = profile.readInt(general, key::kSilence, defaults::kSilence);
    s.denoise = readFlag(profile, key::kDenoise, defaults::kDenoise);
    s.gainControl = readFlag(profile, key::kAgc, 0);
    s.echoCancel = readFlag(profile, key::kEcho, 0);
    s.levelMeters = readFlag(profile, key::kVuMeter, 0);
    s.beep = readFlag(profile, key::kBeep, defaults::kBeep);
    s.onTop = readFlag(profile, key::kOnTop, 0);
    s.callerName = profile.readText(general, key::kCidName, defaults::kCidName);
    s.callerNumber = profile.readText(general, key::kCidNumber, defaults::kCidNumber);
    s.showStatus = readFlag(profile, key::kShowStatus, 0);
    s.regType = profile.readInt(general, key::kRegType, 0);
    s.bluetoothPort = profile.readInt(general, key::kBtCom, 0);
    s.others = profile.readInt(general, key::kOthers, 0);
    s.x10Port = profile.readInt(general, key::kX10Com, 0);
    s.latency = profile.readInt(general, key::kLatency, 0);
    s.keyMap =
        profile.readText(general, key::kKeyMap, defaults::kKeyMap, ProfileFile::kKeyMapBufferSize);
    s.directoryHost =
        profile.readText(general, key::kDirectoryHost, defaults::kDirectoryHost).trimmed();
    s.callMe = profile.readText(general, key::kCallMe, defaults::kCallMe).trimmed();
    return s;
}

ServerSettings ReadServerSettings(const ProfileFile& profile, int server) {
    const auto read = [&](const char* column) {
        return DecodeConfigValue(
            profile.readText(section::kRegistration, serverKey(server, column), QString()));
    };
    return ServerSettings{read("ALIAS"), read("SERVER"), read("USERNAME"), read("PASSWORD"),
                          read("CONTEXT")};
}

bool WriteServerSettings(const ProfileFile& profile, int server, const ServerSettings& values) {
    const auto write = [&](const char* column, const QString& value) {
        return profile.writeText(section::kRegistration, serverKey(server, column),
                                 EncodeConfigValue(value));
    };
    bool ok = write("SERVER", values.host);
    ok = write("ALIAS", values.alias) && ok;
    ok = write("USERNAME", values.userName) && ok;
    ok = write("PASSWORD", values.password) && ok;
    ok = write("CONTEXT", values.context) && ok;
    return ok;
}

}  // namespace pelora::storage
