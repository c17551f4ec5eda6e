/* A C program written to the published interface: it compiles only while
 * every declaration of tavox.h keeps the type it was published with, and run
 * against a server it checks that registration acknowledgements reach both
 * kinds of registration callback with their arguments in place.
 *
 * usage: tavox_c_api HOST[:PORT]   (users alice s3cret msgcount=515, bob b0b msgcount=3) */
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "tavox.h"

/* Every function with the type a program relies on: a changed signature is a
 * compile error here (incompatible pointer types are errors in this build). */
struct Exports {
    void (*enableDebug)(void);
    void (*disableDebug)(void);
    int (*initialize)(int, int);
    void (*shutdown)(void);
    void (*setFormats)(int, int);
    void (*setCallerId)(const char*, const char*);
    int (*processCalls)(void);
    int (*startProcessingThread)(void);
    int (*stopProcessingThread)(void);
    int (*call)(const char*);
    int (*registerAccount)(const char*, const char*, const char*);
    int (*answerCall)(int);
    void (*dumpAllCalls)(void);
    void (*dumpCall)(void);
    void (*rejectCall)(void);
    void (*sendDtmf)(int);
    void (*milliSleep)(int);
    void (*setSilenceThreshold)(int);
    void (*setAudioOutput)(int);
    int (*selectCall)(int);
    int (*blindTransferCall)(int, const char*);
    int (*audioDevicesGetStatus)(int*, int*, int*, int*);
    int (*audioDevicesGetOne)(int, char*, int*, int*);
    int (*audioDevicesSet)(int, int, int);
    int (*getCallPeer)(int, char*, int);
    int (*setEncryption)(const char*, int);
    void (*setLevelReports)(int);
    int (*getFilters)(void);
    void (*setFilters)(int);
    void (*setEventCallback)(void);
    void (*setClientCallbacks)(TavoxLevelsCallback, TavoxTextCallback, TavoxCallStateCallback,
                               TavoxRegistrationCallback);
    void (*setAccountRegistrationCallback)(TavoxAccountRegistrationCallback);
    int (*setCallTokens)(const char*, int);
    int (*getCallVerified)(int);
    void (*startDtmf)(int);
    void (*stopDtmf)(int);
    int (*holdCall)(int, int);
    int (*getCallStatePeer)(char*, int);
};

static const struct Exports exports = {
    IAX_EnableDebug,
    IAX_DisableDebug,
    IAX_Initialize,
    IAX_Shutdown,
    IAX_SetFormats,
    IAX_SetCallerID,
    IAX_ProcessCalls,
    IAX_StartProcessingThread,
    IAX_StopProcessingThread,
    IAX_Call,
    IAX_Register,
    IAX_AnswerCall,
    IAX_DumpAllCalls,
    IAX_DumpCall,
    IAX_RejectCall,
    IAX_SendDTMF,
    IAX_milliSleep,
    IAX_SetSilenceThreshold,
    IAX_SetAudioOutput,
    IAX_SelectCall,
    IAX_BlindTransferCall,
    IAX_AudioDevicesGetSatus,
    IAX_AudioDevicesGetOne,
    IAX_AudioDevicesSet,
    IAX_GetCallPeer,
    IAX_SetEncryption,
    IAX_SetLevelReports,
    IAX_GetFilters,
    IAX_SetFilters,
    IAX_SetEventCallback,
    SetClientCallbacks,
    IAX_SetAccountRegistrationCallback,
    IAX_SetCallTokens,
    IAX_GetCallVerified,
    IAX_StartDTMF,
    IAX_StopDTMF,
    IAX_HoldCall,
    IAX_GetCallStatePeer,
};

/* The published values: programs compiled against them keep them. */
_Static_assert(TAVOX_CALL_FREE == 0 && TAVOX_CALL_ACTIVE == 2 && TAVOX_CALL_OUTGOING == 4 &&
                   TAVOX_CALL_RINGING == 8 && TAVOX_CALL_COMPLETE == 16 &&
                   TAVOX_CALL_SELECTED == 32 && TAVOX_CALL_ENCRYPTED == 64,
               "call-state bits");
_Static_assert(TAVOX_ENCRYPTION_OFF == 0 && TAVOX_ENCRYPTION_OFFER == 1 &&
                   TAVOX_ENCRYPTION_REQUIRE == 2,
               "encryption modes");
_Static_assert(TAVOX_HOLD_OFF == 0 && TAVOX_HOLD_ON == 1 && TAVOX_HOLD_TOGGLE == 2, "hold modes");
_Static_assert(TAVOX_DEVICE_INPUT == 1 && TAVOX_DEVICE_OUTPUT == 2 && TAVOX_DEVICE_RING == 4 &&
                   TAVOX_DEVICE_DEFAULT_INPUT == 8 && TAVOX_DEVICE_DEFAULT_OUTPUT == 16 &&
                   TAVOX_DEVICE_DEFAULT_RING == 32,
               "device bits");
_Static_assert(TAVOX_FILTER_DENOISE == 1 && TAVOX_FILTER_AGC == 2 && TAVOX_FILTER_ECHO == 4,
               "filter bits");
_Static_assert(TAVOX_FORMAT_GSM == 2 && TAVOX_FORMAT_ULAW == 4 && TAVOX_FORMAT_ALAW == 8 &&
                   TAVOX_FORMAT_SPEEX == 512 && TAVOX_FORMAT_ILBC == 1024 &&
                   TAVOX_FORMATS_PLAYABLE == (2 | 4 | 8 | 512),
               "format bits");

static atomic_int classicCount = -1;
static atomic_int accountCount = -1;
static atomic_int accountWasBob = 0;
static atomic_int hostMatched = 0;
static char expectedHost[128];

/* Whether a UTF-16 text is the ASCII text. */
static int sameText(const char16_t* text, const char* ascii) {
    size_t i = 0;
    for (; ascii[i] != '\0'; ++i) {
        if (text[i] != (char16_t)(unsigned char)ascii[i]) {
            return 0;
        }
    }
    return text[i] == 0;
}

static int onLevels(int input, int output) {
    (void)input;
    (void)output;
    return 0;
}

static int onText(int textType, int callNo, const char16_t* message) {
    (void)textType;
    (void)callNo;
    (void)message;
    return 0;
}

static int onState(int callNo, int state, int format, const char16_t* remote,
                   const char16_t* remoteName, const char16_t* local,
                   const char16_t* localContext) {
    (void)callNo;
    (void)state;
    (void)format;
    (void)remote;
    (void)remoteName;
    (void)local;
    (void)localContext;
    return 0;
}

static int onRegistration(const char16_t* host, int messageCount) {
    atomic_store(&hostMatched, sameText(host, expectedHost));
    atomic_store(&classicCount, messageCount);
    return 0;
}

static int onAccountRegistration(const char16_t* host, const char16_t* user, int messageCount) {
    atomic_store(&hostMatched, sameText(host, expectedHost));
    atomic_store(&accountWasBob, sameText(user, "bob"));
    atomic_store(&accountCount, messageCount);
    return 0;
}

/* Waits up to five seconds for *value to leave -1. */
static int waitSet(atomic_int* value) {
    for (int i = 0; i < 500 && atomic_load(value) == -1; ++i) {
        exports.milliSleep(10);
    }
    return atomic_load(value) != -1;
}

int main(int argc, char** argv) {
    if (argc != 2 || strlen(argv[1]) >= sizeof expectedHost) {
        fprintf(stderr, "usage: tavox_c_api HOST[:PORT]\n");
        return 2;
    }
    strcpy(expectedHost, argv[1]);
    exports.setEventCallback();
    exports.setClientCallbacks(onLevels, onText, onState, onRegistration);
    if (exports.initialize(2, 2) != 0) {
        fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    exports.startProcessingThread();
    int failed = 0;

    exports.registerAccount("alice", "s3cret", expectedHost);
    if (!waitSet(&classicCount) || atomic_load(&classicCount) != 515 ||
        !atomic_load(&hostMatched)) {
        fprintf(stderr, "registration callback: count %d, host %s\n", atomic_load(&classicCount),
                atomic_load(&hostMatched) ? "right" : "wrong");
        failed = 1;
    }

    exports.setAccountRegistrationCallback(onAccountRegistration);
    exports.registerAccount("bob", "b0b", expectedHost);
    if (!waitSet(&accountCount) || atomic_load(&accountCount) != 3 ||
        !atomic_load(&accountWasBob) || !atomic_load(&hostMatched)) {
        fprintf(stderr, "account callback: count %d, user %s, host %s\n",
                atomic_load(&accountCount), atomic_load(&accountWasBob) ? "bob" : "wrong",
                atomic_load(&hostMatched) ? "right" : "wrong");
        failed = 1;
    }
    /* Alice's refresh may come in meanwhile; bob's never reaches the other. */
    if (atomic_load(&classicCount) != 515) {
        fprintf(stderr, "bob's acknowledgement reached the registration callback\n");
        failed = 1;
    }

    exports.stopProcessingThread();
    exports.shutdown();
    printf("%s\n", failed ? "failed" : "passed");
    return failed;
}
