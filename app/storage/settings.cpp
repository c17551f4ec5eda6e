/*
 * Maps the settings file's GENERAL and REGISTRATION keys to GeneralSettings and ServerSettings and
 * back. Readers take one snapshot and read every key from it, so each call loads the file once.
 * The server writer edits a ProfileText through SetServerSettings and writes it in one rewrite
 * through ProfileFile::update. A server's keys are its number followed by a column name; its
 * alias, host, user name, password and context pass through DecodeConfigValue and
 * EncodeConfigValue, while the encryption mode, call-token flag and keyring mark stay in clear.
 */
#include "settings.h"

#include "configcodec.h"

namespace pelora::storage {

// Read with kKeyMapBufferSize rather than the usual text size, so a stored map of up to 511
// characters survives ReadText's cut.
const QString defaults::kKeyMap = QStringLiteral(
    "1|1|049,2|2|050,3|3|051,4|4|052,5|5|053,6|6|054,7|7|055,"
    "8|8|056,9|9|057,0|0|048,*|*|042,#|#|035,TRANSFER|t|116,"
    "DELETE|BACKSPACE|008,DIAL|ENTER|013,HANGUP|ESC|027,"
    "REDIAL|SPACE|032,ANSWER|SPACE|032,REJECT|r|114,MEM|m|109,"
    "VOLUP|UP|038,VOLDOWN|DOWN|040,MUTE|s|115,MINIMIZE|z|122,"
    "EXIT|x|120,AAEna|a|097,BTEna|b|098,X10Ena|o|111,IREna|i|105,"
    "AppEna|p|112,MONITOR|y|121,");

namespace {

// Any non-zero integer is on; a value without leading digits reads 0, so it is off; a missing or
// empty one takes defaultValue.
bool readFlag(const ProfileText& text, const QString& name, int defaultValue) {
    return ReadInt(text, section::kGeneral, name, defaultValue) != 0;
}

// "1Encryption" .. "8Encryption"; the mode is no secret and stays readable.
constexpr const char* kEncryptionColumn = "Encryption";
// "1CallTokens" .. "8CallTokens": 1 on, 0 off; anything else reads as on,
// so that a server is never left unchecked by a damaged file.
constexpr const char* kCallTokensColumn = "CallTokens";
constexpr const char* kCallTokensOff = "0";
constexpr const char* kCallTokensOn = "1";
// "1InKeyring" .. "8InKeyring": present (1) only while the desktop's keyring
// holds the password in place of the file.
constexpr const char* kInKeyringColumn = "InKeyring";
constexpr const char* kInKeyring = "1";

// Accepts kOff through kRequired, 0 to 2.
bool isEncryptionMode(int mode) {
    return mode >= encryption::kOff && mode <= encryption::kRequired;
}

// Example: server 3 and "PASSWORD" give the key "3PASSWORD".
QString serverKey(int server, const char* column) {
    return QString::number(server) + QLatin1String(column);
}

}  // namespace

GeneralSettings ReadGeneralSettings(const ProfileFile& profile) {
    const QString& general = section::kGeneral;
    const ProfileText text = profile.snapshot();  // one reading for all keys
    GeneralSettings s;
    s.language = ReadInt(text, general, key::kLanguage, 0);
    // The value is trimmed already when read; trimmed() here removes spaces that sat inside
    // quotes. The caller name and number keep them.
    s.playDevice = ReadText(text, general, key::kPlay, defaults::kPlay).trimmed();
    s.recordDevice = ReadText(text, general, key::kRec, defaults::kRec).trimmed();
    s.ringDevice = ReadText(text, general, key::kRing, defaults::kRing).trimmed();
    s.preferredFormat = ReadInt(text, general, key::kFormat, defaults::kFormat);
    s.allowedFormats = ReadInt(text, general, key::kFormatAllowed, defaults::kFormatAllowed);
    s.silenceThreshold = ReadInt(text, general, key::kSilence, defaults::kSilence);
    s.denoise = readFlag(text, key::kDenoise, defaults::kDenoise);
    s.gainControl = readFlag(text, key::kAgc, 0);
    s.echoCancel = readFlag(text, key::kEcho, 0);
    s.levelMeters = readFlag(text, key::kVuMeter, 0);
    s.beep = readFlag(text, key::kBeep, defaults::kBeep);
    s.onTop = readFlag(text, key::kOnTop, 0);
    s.callerName = ReadText(text, general, key::kCidName, defaults::kCidName);
    s.callerNumber = ReadText(text, general, key::kCidNumber, defaults::kCidNumber);
    s.showStatus = readFlag(text, key::kShowStatus, 0);
    s.regType = ReadInt(text, general, key::kRegType, 0);
    s.bluetoothPort = ReadInt(text, general, key::kBtCom, 0);
    s.others = ReadInt(text, general, key::kOthers, 0);
    s.x10Port = ReadInt(text, general, key::kX10Com, 0);
    // 0 is no latency the Audio dialog accepts, so a stored 0 (the old
    // default) would keep its OK refusing: it reads as missing.
    const int latency = ReadInt(text, general, key::kLatency, defaults::kLatency);
    s.latency = latency == 0 ? defaults::kLatency : latency;
    s.keyMap =
        ReadText(text, general, key::kKeyMap, defaults::kKeyMap, ProfileFile::kKeyMapBufferSize);
    s.directoryHost =
        ReadText(text, general, key::kDirectoryHost, defaults::kDirectoryHost).trimmed();
    s.callMe = ReadText(text, general, key::kCallMe, defaults::kCallMe).trimmed();
    return s;
}

ServerSettings ReadServerSettings(const ProfileFile& profile, int server) {
    return ReadServerSettings(profile.snapshot(), server);
}

// The keyring mark counts only when its trimmed value is exactly "1"; then the password key is not
// read at all, so a password still in the file is ignored.
ServerSettings ReadServerSettings(const ProfileText& text, int server) {
    // A missing key reads as an empty string before decoding.
    const auto read = [&](const char* column) {
        return DecodeConfigValue(
            ReadText(text, section::kRegistration, serverKey(server, column), QString()));
    };
    const QString mode =
        ReadText(text, section::kRegistration, serverKey(server, kEncryptionColumn), QString());
    const QString tokens =
        ReadText(text, section::kRegistration, serverKey(server, kCallTokensColumn), QString());
    const bool inKeyring =
        ReadText(text, section::kRegistration, serverKey(server, kInKeyringColumn), QString())
            .trimmed() == QLatin1String(kInKeyring);
    // Call tokens are off only for a trimmed "0"; a missing, empty or damaged value leaves them
    // on.
    return ServerSettings{read("ALIAS"),
                          read("SERVER"),
                          read("USERNAME"),
                          inKeyring ? QString() : read("PASSWORD"),
                          read("CONTEXT"),
                          EncryptionModeOf(mode),
                          tokens.trimmed() != QLatin1String(kCallTokensOff),
                          inKeyring};
}

// Examples: " 2 " gives 2, while "", "3" and "x" all give kOff.
int EncryptionModeOf(const QString& value) {
    bool isNumber = false;
    const int mode = value.trimmed().toInt(&isNumber);
    return isNumber && isEncryptionMode(mode) ? mode : encryption::kOff;
}

// The mark is set or removed before the other keys. The chain stops at the first setValue that
// returns false, leaving the earlier keys changed in text; WriteServerSettings then writes
// nothing. With the keyring in use the password key is written empty, so the file holds no copy.
bool SetServerSettings(ProfileText& text, int server, const ServerSettings& values) {
    const auto set = [&](const char* column, const QString& value) {
        return text.setValue(section::kRegistration, serverKey(server, column),
                             EncodeConfigValue(value));
    };
    const QString mark = serverKey(server, kInKeyringColumn);
    if (values.passwordInKeyring) {
        if (!text.setValue(section::kRegistration, mark, QLatin1String(kInKeyring))) {
            return false;
        }
    } else {
        // Returns false when the mark is absent, which is ignored.
        text.removeKey(section::kRegistration, mark);  // absent already is fine
    }
    // An out-of-range mode is stored as kOff, the value EncryptionModeOf would read it as anyway.
    return set("SERVER", values.host) && set("ALIAS", values.alias) &&
           set("USERNAME", values.userName) &&
           set("PASSWORD", values.passwordInKeyring ? QString() : values.password) &&
           set("CONTEXT", values.context) &&
           text.setValue(section::kRegistration, serverKey(server, kEncryptionColumn),
                         QString::number(isEncryptionMode(values.encryption) ? values.encryption
                                                                             : encryption::kOff)) &&
           text.setValue(section::kRegistration, serverKey(server, kCallTokensColumn),
                         QLatin1String(values.callTokens ? kCallTokensOn : kCallTokensOff));
}

// One load and one rewrite for all of the server's keys.
bool WriteServerSettings(const ProfileFile& profile, int server, const ServerSettings& values) {
    return profile.update(
        [&](ProfileText& text) { return SetServerSettings(text, server, values); });
}

}  // namespace pelora::storage
