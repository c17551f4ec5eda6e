// The keys of the settings file, their defaults, and the reading of the
// values that start-up keeps in memory.
#pragma once

#include <QString>
#include <array>

#include "profile.h"

namespace pelora::storage {

namespace section {
inline const QString kGeneral = QStringLiteral("GENERAL");
inline const QString kRegistration = QStringLiteral("REGISTRATION");
}  // namespace section

namespace key {
inline const QString kLanguage = QStringLiteral("LANGUAGE");
inline const QString kVersion = QStringLiteral("VERSION");
inline const QString kPlay = QStringLiteral("PLAY");
inline const QString kRec = QStringLiteral("REC");
inline const QString kRing = QStringLiteral("RING");
inline const QString kFormat = QStringLiteral("FORMAT");
inline const QString kFormatAllowed = QStringLiteral("FORMATA");
inline const QString kSilence = QStringLiteral("SILENCE");
inline const QString kDenoise = QStringLiteral("DENOISE");
inline const QString kAgc = QStringLiteral("AGC");
inline const QString kEcho = QStringLiteral("ECHO");
inline const QString kVuMeter = QStringLiteral("VUMETER");
inline const QString kBeep = QStringLiteral("BEEP");
inline const QString kLatency = QStringLiteral("LATENCY");
inline const QString kOnTop = QStringLiteral("ONTOP");
inline const QString kShowStatus = QStringLiteral("SHOWSTATUS");
inline const QString kCidName = QStringLiteral("CIDNAME");
inline const QString kCidNumber = QStringLiteral("CIDNUMBER");
inline const QString kRegType = QStringLiteral("REGTYPE");
inline const QString kOthers = QStringLiteral("OTHERS");
inline const QString kBtCom = QStringLiteral("BTCOM");
inline const QString kX10Com = QStringLiteral("X10COM");
inline const QString kKeyMap = QStringLiteral("KEYMAP");
inline const QString kForm = QStringLiteral("FORM");
inline const QString kDirectoryHost = QStringLiteral("DIRECTORYHOST");
inline const QString kCallMe = QStringLiteral("CALLME");
}  // namespace key

namespace defaults {
inline const QString kPlay = QStringLiteral("No play audio device selected");
inline const QString kRec = QStringLiteral("No rec audio device selected");
inline const QString kRing = QStringLiteral("No ring audio device selected");
// The ring device that rings with tone pairs on the play device; stored in
// English whatever the language.
inline const QString kPcSpeaker = QStringLiteral("PC Speaker");
constexpr int kFormat = 2;
constexpr int kFormatAllowed = 1550;
constexpr int kSilence = -99;
constexpr int kDenoise = 99;
constexpr int kBeep = 1;
// Milliseconds of audio buffered ahead; short enough for talk, long enough
// for a busy desktop.
constexpr int kLatency = 80;
inline const QString kCidName = QStringLiteral("PELORA");
inline const QString kCidNumber = QStringLiteral("56088439");
inline const QString kForm = QStringLiteral("100,100");
// A public IAX directory's registrations report message counts that are
// nobody's messages.
inline const QString kDirectoryHost = QStringLiteral("directory.iax2.example");
extern const QString kKeyMap;
// "Call Me!" dials nothing until the user names a test number: no echo test
// is reachable from every phone, and the phone's own address rings itself.
inline const QString kCallMe;
}  // namespace defaults

// Option bits of GENERAL/OTHERS.
namespace option {
constexpr int kAutoAnswer = 1;
constexpr int kBluetoothPhone = 2;
constexpr int kUnfilteredAutoAnswer = 4;
constexpr int kX10 = 8;
constexpr int kApplications = 16;
constexpr int kInfrared = 32;
constexpr int kMonitoredEvents = 64;
constexpr int kNoRing = 128;
}  // namespace option

// The GENERAL values that start-up reads, with the file's defaults.
struct GeneralSettings {
    int language = 0;
    QString playDevice;
    QString recordDevice;
    QString ringDevice;
    int preferredFormat = defaults::kFormat;
    int allowedFormats = defaults::kFormatAllowed;
    int silenceThreshold = defaults::kSilence;
    bool denoise = true;
    bool gainControl = false;
    bool echoCancel = false;
    bool levelMeters = false;
    bool beep = true;
    int latency = defaults::kLatency;
    bool onTop = false;
    bool showStatus = false;
    QString callerName;
    QString callerNumber;
    int regType = 0;
    int others = 0;
    int bluetoothPort = 0;
    int x10Port = 0;
    QString keyMap;
    QString directoryHost;
    QString callMe;
};

GeneralSettings ReadGeneralSettings(const ProfileFile& profile);

constexpr int kServerCount = 8;

// A server's encryption modes, numbered as the engine takes them. A file
// without the key, or with a value that is none of these, means off: files
// written before the key existed keep their meaning.
namespace encryption {
constexpr int kOff = 0;
constexpr int kWhenAgreed = 1;
constexpr int kRequired = 2;
}  // namespace encryption

// One server's stored registration values (scrambled in the file; the
// encryption mode, no secret, in clear).
struct ServerSettings {
    QString alias;
    QString host;
    QString userName;
    QString password;  // empty when the keyring holds it
    QString context;
    int encryption = encryption::kOff;
    // Calls from the server must prove their source with a call token; off
    // only for a server that cannot do them. A file without the key: on.
    bool callTokens = true;
    // The file holds only a mark: the password is in the desktop's keyring.
    bool passwordInKeyring = false;
};

// The encryption mode a stored value stands for.
int EncryptionModeOf(const QString& value);

// Server n (1..8) from section REGISTRATION, decoded.
ServerSettings ReadServerSettings(const ProfileFile& profile, int server);
ServerSettings ReadServerSettings(const ProfileText& text, int server);

// Sets the keys of server n (1..8), encoded, in a text being changed. A
// password the keyring holds leaves only the mark.
bool SetServerSettings(ProfileText& text, int server, const ServerSettings& values);

// Writes the six keys of server n (1..8), encoded, in one rewrite. False,
// writing nothing, when the file could not be written.
bool WriteServerSettings(const ProfileFile& profile, int server, const ServerSettings& values);

}  // namespace pelora::storage
