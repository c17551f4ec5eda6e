/* tavox: the IAX2 engine of Pelora behind a flat C interface.
 *
 * Arguments are 32-bit integers and zero-terminated 8-bit (UTF-8) texts owned
 * by the caller. The program binds these functions by name at first use.
 * Events reach the program through the four callbacks of SetClientCallbacks;
 * the texts they carry are zero-terminated UTF-16 strings that the engine
 * owns for the duration of the call (copy what you keep). They are never
 * null: an empty text is an empty string. */
#ifndef TAVOX_H
#define TAVOX_H

#if defined(TAVOX_BUILDING)
#define TAVOX_API __attribute__((visibility("default")))
#else
#define TAVOX_API
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Callbacks. Each returns 0; they run on the engine's thread (or on a thread
 * that calls IAX_ProcessCalls), one at a time, in the order the events
 * happened, and must be short. The engine is not locked meanwhile: a callback
 * may call the other functions, IAX_ProcessCalls too (the events that brings
 * follow once the callback returns), but not IAX_Initialize or IAX_Shutdown. */
typedef int (*TavoxLevelsCallback)(int input, int output);
typedef int (*TavoxTextCallback)(int textType, int callNo, const char16_t* message);
typedef int (*TavoxCallStateCallback)(int callNo, int state, int format, const char16_t* remote,
                                      const char16_t* remoteName, const char16_t* local,
                                      const char16_t* localContext);
/* A registration was acknowledged: host as given to IAX_Register, and the
 * server's message count, (old << 8) | new. */
typedef int (*TavoxRegistrationCallback)(const char16_t* host, int messageCount);
/* The same with the account: host and user as given to IAX_Register, so two
 * accounts on one server are told apart. See
 * IAX_SetAccountRegistrationCallback. */
typedef int (*TavoxAccountRegistrationCallback)(const char16_t* host, const char16_t* user,
                                                int messageCount);

/* Call-state bits. */
#define TAVOX_CALL_FREE 0
#define TAVOX_CALL_ACTIVE 2
#define TAVOX_CALL_OUTGOING 4
#define TAVOX_CALL_RINGING 8
#define TAVOX_CALL_COMPLETE 16
#define TAVOX_CALL_SELECTED 32
/* The call's frames are AES-128 encrypted. Only calls to or from a server
 * given an encryption mode with IAX_SetEncryption ever carry it. */
#define TAVOX_CALL_ENCRYPTED 64
/* Set on the one state event that reports the server's ACCEPT of an outgoing
 * call: the server has taken the call and puts it through, though the far
 * end may ring only much later. The event carries the codec the server
 * chose. */
#define TAVOX_CALL_ACCEPTED 128

/* The far end's reason for ending a call. Right after the text "107" (the
 * far end hung up) or "108" (it rejected the call, or signalled busy or
 * congestion) comes, when the far end gave a reason, a text made of
 * TAVOX_TEXT_CAUSE, the cause code in decimal (Q.850, as IAX2 carries it; 0
 * when none came), a space and the far end's cause text as it sent it
 * (empty when none came). */
#define TAVOX_TEXT_CAUSE "Cause "

/* Encryption modes of IAX_SetEncryption. */
#define TAVOX_ENCRYPTION_OFF 0
/* Offered; the call goes on in clear when the server does not agree. */
#define TAVOX_ENCRYPTION_OFFER 1
/* Offered; a call the server will not encrypt is hung up, and calls from
 * the server that come in clear are refused. */
#define TAVOX_ENCRYPTION_REQUIRE 2

/* Audio device capability bits. */
#define TAVOX_DEVICE_INPUT 1
#define TAVOX_DEVICE_OUTPUT 2
#define TAVOX_DEVICE_RING 4
#define TAVOX_DEVICE_DEFAULT_INPUT 8
#define TAVOX_DEVICE_DEFAULT_OUTPUT 16
#define TAVOX_DEVICE_DEFAULT_RING 32

/* Filter bits. */
#define TAVOX_FILTER_DENOISE 1
#define TAVOX_FILTER_AGC 2
#define TAVOX_FILTER_ECHO 4

/* Audio format bits. */
#define TAVOX_FORMAT_GSM 2
#define TAVOX_FORMAT_ULAW 4
#define TAVOX_FORMAT_ALAW 8
#define TAVOX_FORMAT_SPEEX 512
#define TAVOX_FORMAT_ILBC 1024
/* The formats this engine encodes and decodes (no iLBC). */
#define TAVOX_FORMATS_PLAYABLE \
    (TAVOX_FORMAT_GSM | TAVOX_FORMAT_ULAW | TAVOX_FORMAT_ALAW | TAVOX_FORMAT_SPEEX)

TAVOX_API void IAX_EnableDebug(void);
TAVOX_API void IAX_DisableDebug(void);

/* 0 on success, -1 on failure. audioType 2 selects the file audio driver. */
TAVOX_API int IAX_Initialize(int audioType, int numCalls);
TAVOX_API void IAX_Shutdown(void);
TAVOX_API void IAX_SetFormats(int preferred, int allowed);
TAVOX_API void IAX_SetCallerID(const char* name, const char* number);

TAVOX_API int IAX_ProcessCalls(void);
TAVOX_API int IAX_StartProcessingThread(void);
TAVOX_API int IAX_StopProcessingThread(void);

/* dialString: [user[:secret]@]host[:port][/number[@context]] */
TAVOX_API int IAX_Call(const char* dialString);
TAVOX_API int IAX_Register(const char* user, const char* password, const char* host);
TAVOX_API int IAX_AnswerCall(int callNo);
TAVOX_API void IAX_DumpAllCalls(void);
TAVOX_API void IAX_DumpCall(void);
TAVOX_API void IAX_RejectCall(void);
TAVOX_API void IAX_SendDTMF(int digit);
TAVOX_API void IAX_milliSleep(int milliseconds);
TAVOX_API void IAX_SetSilenceThreshold(int threshold);
TAVOX_API void IAX_SetAudioOutput(int mode);
TAVOX_API int IAX_SelectCall(int callNo);
TAVOX_API int IAX_BlindTransferCall(int callNo, const char* destination);

TAVOX_API int IAX_AudioDevicesGetSatus(int* count, int* input, int* output, int* ring);
/* name must hold the device name: the program passes 100 characters. */
TAVOX_API int IAX_AudioDevicesGetOne(int index, char* name, int* capabilities, int* devID);
TAVOX_API int IAX_AudioDevicesSet(int input, int output, int ring);

/* Where a call's frames come from: "a.b.c.d:port" into address (size bytes,
 * cut to fit). 0, or -1 for a free slot or a call whose server's name is
 * still being looked up. */
TAVOX_API int IAX_GetCallPeer(int callNo, char* address, int size);
/* Inside the call-state callback: where the call it reports came from when
 * that event happened, as IAX_GetCallPeer gives it, also when the call has
 * ended or its slot been taken again since. The server of an incoming call
 * is found so: the called context it names is the caller's to choose. 0, or
 * -1 outside that callback, for a free slot or a call whose server's name is
 * still being looked up. */
TAVOX_API int IAX_GetCallStatePeer(char* address, int size);

/* The encryption wanted with a server, host written as in IAX_Register and
 * dial strings ("host[:port]", names compared without regard to case). It
 * counts for calls and registrations made afterwards: calls to the server
 * offer AES-128 as IAX2 peers do, and calls from a server registered to
 * with a mode other than off are challenged with that registration's secret
 * and run encrypted when the server offers it. Registrations themselves are
 * never encrypted. 0, or -1 for a bad host or mode or an engine not
 * initialized. */
TAVOX_API int IAX_SetEncryption(const char* host, int mode);
/* Whether calls from a server must prove their source address with a call
 * token, host written as in IAX_Register: on (1) unless set off (0) for a
 * server that cannot do call tokens. It counts for registrations made
 * afterwards. A NEW from a server registered to with tokens on gets a token
 * to send back and no call slot until it does; one without any token is
 * refused and text "344" reported. A peer that is no registered server may
 * call without a token, but such a call is never verified (below). 0, or -1
 * for a bad host or an engine not initialized. */
TAVOX_API int IAX_SetCallTokens(const char* host, int required);
/* 1 for an incoming call whose caller proved its source address with a call
 * token and, when it came from a server registered to with a secret, also
 * answered that account's challenge: a call that may be answered without the
 * user. 0 for any other call, -1 for a free slot or a bad call number. */
TAVOX_API int IAX_GetCallVerified(int callNo);
/* Whether the levels callback is wanted (on at start). Off, no frame is
 * scanned for levels. */
TAVOX_API void IAX_SetLevelReports(int on);

TAVOX_API int IAX_GetFilters(void);
TAVOX_API void IAX_SetFilters(int filters);

TAVOX_API void IAX_SetEventCallback(void);
TAVOX_API void SetClientCallbacks(TavoxLevelsCallback levels, TavoxTextCallback text,
                                  TavoxCallStateCallback callState,
                                  TavoxRegistrationCallback registration);
/* From then on registration acknowledgements go to callback, with their
 * account, instead of to the registration callback of SetClientCallbacks;
 * null gives them back to that one. Same rules as the other callbacks; set it
 * before the registrations it is meant for. */
TAVOX_API void IAX_SetAccountRegistrationCallback(TavoxAccountRegistrationCallback callback);

/* DTMF for a key the user holds down: the digit begins on the selected call
 * when the key goes down (IAX_StartDTMF) and ends, on the call where it
 * began, when the key comes up (IAX_StopDTMF), so the far end hears it as
 * long as the key is held. A new digit ends the one before. Only the low
 * 8 bits count, as with IAX_SendDTMF, which sends a digit of 100 ms. */
TAVOX_API void IAX_StartDTMF(int digit);
TAVOX_API void IAX_StopDTMF(int digit);
/* Hold modes of IAX_HoldCall. */
#define TAVOX_HOLD_OFF 0
#define TAVOX_HOLD_ON 1
#define TAVOX_HOLD_TOGGLE 2
/* Puts an answered call on hold (the server is asked to play its music to
 * the other side, and the call neither sends the microphone nor is heard)
 * or takes it off hold; callNo -1 is the selected call. Selecting another
 * call with IAX_SelectCall holds the answered call left behind and takes
 * the selected one off hold. A call going on or off hold, from either side,
 * reports the status texts 342 and 343. 1 when the call is now held by us,
 * 0 when not, -1 for no answered call or a bad mode. */
TAVOX_API int IAX_HoldCall(int callNo, int on);

#ifdef __cplusplus
}
#endif

#endif /* TAVOX_H */
