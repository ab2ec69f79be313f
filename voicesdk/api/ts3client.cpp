// The C interface: argument checks, handler lookup, and texts handed out with
// malloc (given back through ts3client_freeMemory). The work is done by
// CClientLib and CConnectionHandler.
#include "ts3client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "voicesdk/api/CClientLib.h"
#include "voicesdk/api/ErrorText.h"
#include "voicesdk/feed/CVoiceFeedPublisher.h"
#include "voicesdk/transport/CIdentity.h"

using voicesdk::CClientLib;
using voicesdk::CConnectionHandler;
namespace ErrorText = voicesdk::ErrorText;
using voicesdk::CIdentity;
using voicesdk::CVoiceFeedPublisher;

namespace {

constexpr const char kLibVersion[] = "1.0.0 [zelto voicesdk, Mumble protocol 1.3.0]";

// Copies the text into a malloc block one byte longer than the text, for the terminator: 5
// characters take 6 bytes. The caller owns the block and gives it back through
// ts3client_freeMemory. *result is written only on success, so after an error it still holds what
// the caller had there and must not be freed as a new text.
unsigned HandOut(const std::string& text, char** result) {
    if (!result) return ERROR_parameter_invalid;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return ERROR_undefined;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *result = copy;
    return ERROR_ok;
}

// Looks the handler up and runs `action` on it.
template <typename Action>
unsigned WithHandler(uint64 id, Action action) {
    // This shared_ptr holds a share in the handler until the action returns, so the object
    // outlives the call even if another thread destroys its id meanwhile.
    std::shared_ptr<CConnectionHandler> handler;
    const unsigned error = CClientLib::Instance().Find(id, handler);
    // The lookup's error goes back unchanged and the action never runs, so the output parameters
    // that the actions fill stay untouched.
    if (error != ERROR_ok) return error;
    return action(*handler);
}

}  // namespace

extern "C" {

// Only the first function table and the log types reach Init; the rare table and both texts are
// accepted for the signature and ignored.
unsigned int ts3client_initClientLib(const struct ClientUIFunctions* functionPointers,
                                     const struct ClientUIFunctionsRare*, int usedLogTypes,
                                     const char*, const char*) {
    return CClientLib::Instance().Init(functionPointers, usedLogTypes);
}

unsigned int ts3client_destroyClientLib(void) { return CClientLib::Instance().Destroy(); }

// The constant is copied for each call, so the caller frees it like the other texts handed out
// here.
unsigned int ts3client_getClientLibVersion(char** result) { return HandOut(kLibVersion, result); }

// A code missing from the table is no failure: the caller gets a generated text and ERROR_ok, and
// must free it just the same.
unsigned int ts3client_getErrorMessage(unsigned int errorCode, char** error) {
    const char* text = ErrorText::For(errorCode);
    if (text) return HandOut(text, error);
    char unknown[48];
    // %04x pads to at least four digits, so 31 prints as 0x001f. The longest text, with a 32-bit
    // code, is 16 characters plus 8 digits and the terminator, 25 bytes of the 48.
    std::snprintf(unknown, sizeof unknown, "unknown error 0x%04x", errorCode);
    return HandOut(unknown, error);
}

// Pairs with the malloc in HandOut, so the allocator must be changed in both places together. Null
// is accepted, as free ignores it.
unsigned int ts3client_freeMemory(void* pointer) {
    std::free(pointer);
    return ERROR_ok;
}

// The int parameter is ignored. The pointer is checked here because Spawn takes the target as a
// reference.
unsigned int ts3client_spawnNewServerConnectionHandler(int, uint64* result) {
    if (!result) return ERROR_parameter_invalid;
    return CClientLib::Instance().Spawn(*result);
}

unsigned int ts3client_destroyServerConnectionHandler(uint64 serverConnectionHandlerID) {
    return CClientLib::Instance().DestroyHandler(serverConnectionHandlerID);
}

unsigned int ts3client_createIdentity(char** result) {
    // HandOut checks this too, but only after an identity would have been created for nothing.
    if (!result) return ERROR_parameter_invalid;
    const std::optional<std::string> identity = CIdentity::CreateText();
    if (!identity) return ERROR_undefined;
    return HandOut(*identity, result);
}

// The unnamed text is ignored, and captureDevice is passed on unchecked, null included.
unsigned int ts3client_openCaptureDevice(uint64 id, const char*, const char* captureDevice) {
    return WithHandler(id, [&](CConnectionHandler& h) { return h.OpenCapture(captureDevice); });
}

unsigned int ts3client_openPlaybackDevice(uint64 id, const char*, const char* playbackDevice) {
    return WithHandler(id, [&](CConnectionHandler& h) { return h.OpenPlayback(playbackDevice); });
}

unsigned int ts3client_closeCaptureDevice(uint64 id) {
    return WithHandler(id, [](CConnectionHandler& h) { return h.CloseCapture(); });
}

unsigned int ts3client_closePlaybackDevice(uint64 id) {
    return WithHandler(id, [](CConnectionHandler& h) { return h.ClosePlayback(); });
}

// Both pointers are required, even from a caller interested in one device only. With an unknown id
// neither is written.
unsigned int ts3client_getSoundDeviceErrors(uint64 id, unsigned int* captureError,
                                            unsigned int* playbackError) {
    if (!captureError || !playbackError) return ERROR_parameter_invalid;
    return WithHandler(id, [&](CConnectionHandler& h) {
        *captureError = h.CaptureState();
        *playbackError = h.PlaybackState();
        return static_cast<unsigned>(ERROR_ok);
    });
}

// Takes no handler id: the publisher is reached through static calls rather than through one
// connection.
unsigned int ts3client_openVoiceFeed(const char* name) {
    if (!name) return ERROR_parameter_invalid;
    return CVoiceFeedPublisher::Open(name);
}

unsigned int ts3client_closeVoiceFeed(void) {
    CVoiceFeedPublisher::Close();
    return ERROR_ok;
}

// Unlike ts3client_openVoiceFeed, this leaves a null name for the handler to deal with.
unsigned int ts3client_openCaptureFeed(uint64 id, const char* name) {
    return WithHandler(id, [&](CConnectionHandler& h) { return h.OpenCaptureFeed(name); });
}

unsigned int ts3client_setPreProcessorConfigValue(uint64 id, const char* ident, const char* value) {
    return WithHandler(id,
                       [&](CConnectionHandler& h) { return h.SetPreProcessorValue(ident, value); });
}

unsigned int ts3client_setPlaybackConfigValue(uint64 id, const char* ident, const char* value) {
    return WithHandler(id, [&](CConnectionHandler& h) { return h.SetPlaybackValue(ident, value); });
}

unsigned int ts3client_playWaveFile(uint64 id, const char* path) {
    return WithHandler(id, [&](CConnectionHandler& h) { return h.PlayWaveFile(path); });
}

// The unnamed array and the text after it are ignored; the other arguments go to the handler
// without checks here.
unsigned int ts3client_startConnection(uint64 id, const char* identity, const char* ip,
                                       unsigned int port, const char* nickname, const char**,
                                       const char*, const char* serverPassword) {
    return WithHandler(id, [&](CConnectionHandler& h) {
        return h.StartConnection(identity, ip, port, nickname, serverPassword);
    });
}

unsigned int ts3client_stopConnection(uint64 id, const char*) {
    return WithHandler(id, [](CConnectionHandler& h) { return h.StopConnection(); });
}

unsigned int ts3client_setAccessToken(uint64 id, const char* token) {
    return WithHandler(id, [&](CConnectionHandler& h) { return h.SetAccessToken(token); });
}

unsigned int ts3client_setServerCertificates(uint64 id, const char* fingerprints) {
    return WithHandler(
        id, [&](CConnectionHandler& h) { return h.SetServerCertificates(fingerprints); });
}

unsigned int ts3client_getSpeechRefused(uint64 id, int* refused) {
    if (!refused) return ERROR_parameter_invalid;
    return WithHandler(id, [&](CConnectionHandler& h) {
        // The handler fills a SpeechRefusal while the C interface hands out an int, hence the
        // local, which is copied out only on success.
        SpeechRefusal value = SPEECH_ALLOWED;
        const unsigned error = h.SpeechRefused(value);
        if (error == ERROR_ok) *refused = value;
        return error;
    });
}

unsigned int ts3client_setClientSelfVariableAsInt(uint64 id, size_t flag, int value) {
    return WithHandler(id, [&](CConnectionHandler& h) { return h.SetSelfVariable(flag, value); });
}

unsigned int ts3client_flushClientSelfUpdates(uint64 id, const char*) {
    return WithHandler(id, [](CConnectionHandler& h) { return h.FlushSelfUpdates(); });
}

unsigned int ts3client_getConnectionStatus(uint64 id, int* result) {
    if (!result) return ERROR_parameter_invalid;
    return WithHandler(id, [&](CConnectionHandler& h) {
        *result = h.ConnectionStatus();
        return static_cast<unsigned>(ERROR_ok);
    });
}

// The lookup still runs, so an unknown id is reported even though the action does nothing.
unsigned int ts3client_requestServerVariables(uint64 id) {
    // The user count is kept current from the server's messages; nothing to ask.
    return WithHandler(id, [](CConnectionHandler&) { return static_cast<unsigned>(ERROR_ok); });
}

unsigned int ts3client_getServerVariableAsInt(uint64 id, size_t flag, int* result) {
    if (!result) return ERROR_parameter_invalid;
    // Checked before the lookup, so an unsupported flag gives ERROR_parameter_invalid whatever the
    // id.
    if (flag != VIRTUALSERVER_CLIENTS_ONLINE) return ERROR_parameter_invalid;
    return WithHandler(id, [&](CConnectionHandler& h) { return h.ClientsOnline(*result); });
}

unsigned int ts3client_getClientVariableAsString(uint64 id, anyID clientID, size_t flag,
                                                 char** result) {
    if (!result) return ERROR_parameter_invalid;
    if (flag != CLIENT_NICKNAME) return ERROR_parameter_invalid;
    return WithHandler(id, [&](CConnectionHandler& h) {
        std::string name;
        const unsigned error = h.ClientName(clientID, name);
        // The name is copied out only after the handler found it; a failed allocation in HandOut
        // is reported as ERROR_undefined.
        return error == ERROR_ok ? HandOut(name, result) : error;
    });
}

unsigned int ts3client_getClientID(uint64 id, anyID* result) {
    if (!result) return ERROR_parameter_invalid;
    return WithHandler(id, [&](CConnectionHandler& h) { return h.OwnClientId(*result); });
}

// The handler fills the caller's struct directly through a reference, so null must be refused
// first.
unsigned int ts3client_getVoiceTransportCounts(uint64 id, VoiceTransportCounts* result) {
    if (!result) return ERROR_parameter_invalid;
    return WithHandler(id, [&](CConnectionHandler& h) { return h.VoiceTransport(*result); });
}

}  // extern "C"
