// IAX2 numbers (RFC 5456): frame types, subclasses, information elements.
#pragma once

#include <cstdint>

#include "tavox.h"

namespace tavox::iax {

namespace frame_type {
// Frame types of a full frame's type byte.
constexpr uint8_t kDtmfEnd = 1;
constexpr uint8_t kVoice = 2;
constexpr uint8_t kVideo = 3;
constexpr uint8_t kControl = 4;
constexpr uint8_t kNull = 5;
constexpr uint8_t kIax = 6;
constexpr uint8_t kText = 7;
constexpr uint8_t kImage = 8;
constexpr uint8_t kHtml = 9;
constexpr uint8_t kComfortNoise = 10;
constexpr uint8_t kModem = 11;
constexpr uint8_t kDtmfBegin = 12;
}  // namespace frame_type

// Subclasses of control frames.
namespace control {
// Gaps in the numbering are subclasses this engine has no name for.
constexpr uint32_t kHangup = 1;
constexpr uint32_t kRing = 2;
constexpr uint32_t kRinging = 3;
constexpr uint32_t kAnswer = 4;
constexpr uint32_t kBusy = 5;
constexpr uint32_t kCongestion = 8;
constexpr uint32_t kFlash = 9;
// Names for IAX command subclasses; they are 32-bit like the control subclasses.
constexpr uint32_t kOption = 11;
constexpr uint32_t kKeyRadio = 12;
constexpr uint32_t kUnkeyRadio = 13;
constexpr uint32_t kProgress = 14;
constexpr uint32_t kProceeding = 15;
constexpr uint32_t kHold = 16;
constexpr uint32_t kUnhold = 17;
constexpr uint32_t kStopSounds = 0xFF;
}  // namespace control

// Subclasses of IAX frames.
namespace cmd {
constexpr uint32_t kNew = 1;
constexpr uint32_t kPing = 2;
constexpr uint32_t kPong = 3;
constexpr uint32_t kAck = 4;
constexpr uint32_t kHangup = 5;
constexpr uint32_t kReject = 6;
constexpr uint32_t kAccept = 7;
constexpr uint32_t kAuthReq = 8;
constexpr uint32_t kAuthRep = 9;
// Numbers 31 and 35 to 38 have no constant here.
constexpr uint32_t kInval = 10;
constexpr uint32_t kLagRq = 11;
constexpr uint32_t kLagRp = 12;
constexpr uint32_t kRegReq = 13;
constexpr uint32_t kRegAuth = 14;
constexpr uint32_t kRegAck = 15;
constexpr uint32_t kRegRej = 16;
constexpr uint32_t kRegRel = 17;
constexpr uint32_t kVnak = 18;
constexpr uint32_t kDpReq = 19;
constexpr uint32_t kDpRep = 20;
constexpr uint32_t kDial = 21;
constexpr uint32_t kTxReq = 22;
constexpr uint32_t kTxCnt = 23;
constexpr uint32_t kTxAcc = 24;
constexpr uint32_t kTxReady = 25;
constexpr uint32_t kTxRel = 26;
constexpr uint32_t kTxRej = 27;
constexpr uint32_t kQuelch = 28;
constexpr uint32_t kUnquelch = 29;
constexpr uint32_t kPoke = 30;
constexpr uint32_t kMwi = 32;
constexpr uint32_t kUnsupport = 33;
constexpr uint32_t kTransfer = 34;
// The sender's new encryption key (CHALLENGE, 16 raw bytes).
constexpr uint32_t kRtKey = 39;
// Sent back to a NEW without a valid token; its CALLTOKEN element holds the token to return.
constexpr uint32_t kCallToken = 40;
}  // namespace cmd

// Information element ids.
namespace ie {
// Element ids are one byte each, unlike the wider subclass values.
constexpr uint8_t kCalledNumber = 1;
constexpr uint8_t kCallingNumber = 2;
constexpr uint8_t kCallingAni = 3;
constexpr uint8_t kCallingName = 4;
constexpr uint8_t kCalledContext = 5;
constexpr uint8_t kUsername = 6;
constexpr uint8_t kPassword = 7;
constexpr uint8_t kCapability = 8;
constexpr uint8_t kFormat = 9;
constexpr uint8_t kLanguage = 10;
constexpr uint8_t kVersion = 11;
constexpr uint8_t kAdsiCpe = 12;
constexpr uint8_t kDnid = 13;
constexpr uint8_t kAuthMethods = 14;
constexpr uint8_t kChallenge = 15;
constexpr uint8_t kMd5Result = 16;
constexpr uint8_t kRsaResult = 17;
constexpr uint8_t kApparentAddr = 18;
constexpr uint8_t kRefresh = 19;
constexpr uint8_t kDpStatus = 20;
constexpr uint8_t kCallNo = 21;
constexpr uint8_t kCause = 22;
constexpr uint8_t kIaxUnknown = 23;
constexpr uint8_t kMsgCount = 24;
constexpr uint8_t kAutoAnswer = 25;
constexpr uint8_t kMusicOnHold = 26;
constexpr uint8_t kTransferId = 27;
constexpr uint8_t kRdnis = 28;
constexpr uint8_t kDateTime = 31;
constexpr uint8_t kCallingPres = 38;
constexpr uint8_t kCallingTon = 39;
// Ids 44, 46 to 53 and others between are left unnamed.
constexpr uint8_t kSamplingRate = 41;
constexpr uint8_t kCauseCode = 42;
constexpr uint8_t kEncryption = 43;
constexpr uint8_t kCodecPrefs = 45;
// CAPABILITY2 and FORMAT2 hold the 64-bit bitmaps read and written by codec_choice.
constexpr uint8_t kCallToken = 54;
constexpr uint8_t kCapability2 = 55;
constexpr uint8_t kFormat2 = 56;
}  // namespace ie

namespace auth_method {
// Distinct bits, so several methods can be combined in one AUTHMETHODS value.
constexpr uint16_t kPlainText = 1;
constexpr uint16_t kMd5 = 2;
constexpr uint16_t kRsa = 4;
}  // namespace auth_method

// Q.931-style cause codes carried in CAUSECODE.
namespace cause_code {
// Each value is one Q.931 cause byte.
constexpr uint8_t kNormalClearing = 16;
constexpr uint8_t kUserBusy = 17;
constexpr uint8_t kCallRejected = 21;
constexpr uint8_t kNoCircuitAvailable = 34;  // congestion
constexpr uint8_t kBearerCapabilityNotAvailable = 58;
}  // namespace cause_code

// Audio format bits.
namespace format {
// Most bits come from the public header's TAVOX_FORMAT_ values, so the engine and its users agree
// on them.
constexpr uint32_t kGsm = TAVOX_FORMAT_GSM;
constexpr uint32_t kUlaw = TAVOX_FORMAT_ULAW;
constexpr uint32_t kAlaw = TAVOX_FORMAT_ALAW;
// Bit 6, the signed linear entry of the CODEC_PREFS table.
constexpr uint32_t kSlinear = 64;
constexpr uint32_t kSpeex = TAVOX_FORMAT_SPEEX;
constexpr uint32_t kIlbc = TAVOX_FORMAT_ILBC;
}  // namespace format

constexpr uint16_t kProtocolVersion = 2;
// sameServer treats port 0 as this port, so "host" and "host:4569" name the same server.
constexpr uint16_t kDefaultPort = 4569;

}  // namespace tavox::iax
