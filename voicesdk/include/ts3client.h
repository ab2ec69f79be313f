// The voice library's C interface. The call names, arguments, result codes and
// variable numbers follow the client library the program was first written
// against; underneath, the library speaks the Mumble protocol (see README).
//
// Threading: every call may be made from any thread; the library serialises
// them internally. Callbacks run on the library's own threads and must not
// call back into ts3client_initClientLib/ts3client_destroyClientLib.
//
// Texts handed out (char** results) are owned by the caller once returned and
// must be given back with ts3client_freeMemory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t uint64;
typedef uint16_t anyID;

// Result codes, with the text ts3client_getErrorMessage gives for each: one
// table for both. Append only: callers print and compare the numbers.
// ERROR_failed_connection_initialisation: the server could not be reached, the
// TLS handshake failed, or it did not accept the client within the connect
// time limit.
#define TS3_ERROR_TABLE(X)                                                                       \
    X(ERROR_ok, 0x0000, "ok")                                                                    \
    X(ERROR_undefined, 0x0001, "undefined error")                                                \
    X(ERROR_not_implemented, 0x0002, "not implemented")                                          \
    X(ERROR_lib_time_limit_reached, 0x0005, "library time limit reached")                        \
    X(ERROR_command_not_found, 0x0100, "command not found")                                      \
    X(ERROR_unable_to_bind_network_port, 0x0101, "unable to bind network port")                  \
    X(ERROR_no_network_port_available, 0x0102, "no network port available")                      \
    X(ERROR_client_invalid_id, 0x0200, "invalid clientID")                                       \
    X(ERROR_client_nickname_inuse, 0x0201, "nickname is already in use")                         \
    X(ERROR_client_not_logged_in, 0x0205, "client not logged in")                                \
    X(ERROR_server_full, 0x0208, "max clients reached")                                          \
    X(ERROR_channel_invalid_id, 0x0300, "invalid channelID")                                     \
    X(ERROR_server_invalid_id, 0x0400, "invalid serverID")                                       \
    X(ERROR_server_is_shutting_down, 0x0404, "server is shutting down")                          \
    X(ERROR_parameter_invalid, 0x0602, "invalid parameter")                                      \
    X(ERROR_parameter_missing, 0x0603, "parameter not found")                                    \
    X(ERROR_serverlibrary_not_initialised, 0x0701, "server library not initialized")             \
    X(ERROR_server_connect_wrong_password, 0x0704, "invalid server password")                    \
    X(ERROR_connection_lost, 0x0703, "connection lost")                                          \
    X(ERROR_file_not_found, 0x0800, "file not found")                                            \
    X(ERROR_file_io_error, 0x0801, "file input/output error")                                    \
    X(ERROR_invalid_serverconnectionhandlerid, 0x0a00, "invalid serverconnectionhandlerID")      \
    X(ERROR_could_not_initialise_input_manager, 0x0a01, "could not initialize input manager")    \
    X(ERROR_clientlibrary_not_initialised, 0x0a02, "client library not initialized")             \
    X(ERROR_serverlibrary_not_initialised_client, 0x0a03, "server library not initialized")      \
    X(ERROR_not_connected, 0x0a05, "not connected")                                              \
    X(ERROR_sound_preprocessor_disabled, 0x0a06, "preprocessor disabled")                        \
    X(ERROR_sound_invalid_preprocessor_identifier, 0x0a0a, "invalid preprocessor identifier")    \
    X(ERROR_sound_invalid_preprocessor_value, 0x0a0b, "invalid preprocessor value")              \
    X(ERROR_sound_could_not_open_capture_device, 0x0a0d, "could not open capture device")        \
    X(ERROR_sound_could_not_open_playback_device, 0x0a10, "could not open playback device")      \
    X(ERROR_sound_handler_has_device, 0x0a13, "ServerConnectionHandler has a device registered") \
    X(ERROR_sound_invalid_capture_device, 0x0a14, "invalid capture device")                      \
    X(ERROR_sound_invalid_playback_device, 0x0a15, "invalid playback device")                    \
    X(ERROR_sound_invalid_wave, 0x0a16, "invalid wave file")                                     \
    X(ERROR_sound_unsupported_wave, 0x0a17, "wave file type not supported")                      \
    X(ERROR_sound_open_wave, 0x0a18, "could not open wave file")                                 \
    X(ERROR_sound_internal_error, 0x0a19, "internal sound error")                                \
    X(ERROR_sound_invalid_playback_config, 0x0a1c, "invalid playback config value")              \
    X(ERROR_accounting_virtualserver_limit_reached, 0x0b00, "virtual server limit reached")      \
    X(ERROR_client_could_not_validate_identity, 0x0d00, "could not validate client identity")    \
    X(ERROR_invalid_password, 0x0d01, "invalid password")                                        \
    X(ERROR_failed_connection_initialisation, 0x0706, "failed connection initialization")

enum Ts3ErrorCode {
#define TS3_ERROR_ENUM(name, value, text) name = value,
    TS3_ERROR_TABLE(TS3_ERROR_ENUM)
#undef TS3_ERROR_ENUM
};

// Connection status values passed to onConnectStatusChangeEvent.
enum ConnectStatus {
    STATUS_DISCONNECTED = 0,
    STATUS_CONNECTING = 1,
    STATUS_CONNECTED = 2,
    STATUS_CONNECTION_ESTABLISHING = 3,
    STATUS_CONNECTION_ESTABLISHED = 4,
};

// What a move passed to onClientMoveEvent does to the user's visibility: a
// user enters our view, stays visible (moves between channels) or leaves it.
enum Visibility {
    ENTER_VISIBILITY = 0,
    RETAIN_VISIBILITY = 1,
    LEAVE_VISIBILITY = 2,
};

// Talk status values passed to onTalkStatusChangeEvent.
enum TalkStatus {
    STATUS_NOT_TALKING = 0,
    STATUS_TALKING = 1,
};

// Own-client variables (ts3client_setClientSelfVariableAsInt) and
// client variables (ts3client_getClientVariableAsString).
enum ClientProperties {
    CLIENT_UNIQUE_IDENTIFIER = 0,
    CLIENT_NICKNAME = 1,
    CLIENT_INPUT_MUTED = 6,
    CLIENT_OUTPUT_MUTED = 7,
    CLIENT_INPUT_DEACTIVATED = 10,
};

// Server variables (ts3client_getServerVariableAsInt).
enum VirtualServerProperties {
    VIRTUALSERVER_UNIQUE_IDENTIFIER = 0,
    VIRTUALSERVER_NAME = 1,
    VIRTUALSERVER_CLIENTS_ONLINE = 7,
};

enum LogTypes {
    LogType_NONE = 0x0000,
    LogType_FILE = 0x0001,
    LogType_CONSOLE = 0x0002,
    LogType_USERLOGGING = 0x0004,
};

// Callback table. Zero-fill it and set what you need; empty entries are not called.
struct ClientUIFunctions {
    void (*onConnectStatusChangeEvent)(uint64 serverConnectionHandlerID, int newStatus,
                                       unsigned int errorNumber);
    void (*onNewChannelEvent)(uint64 serverConnectionHandlerID, uint64 channelID,
                              uint64 channelParentID);
    void (*onClientMoveEvent)(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                              uint64 newChannelID, int visibility, const char* moveMessage);
    void (*onTalkStatusChangeEvent)(uint64 serverConnectionHandlerID, int status,
                                    int isReceivedWhisper, anyID clientID);
    void (*onServerErrorEvent)(uint64 serverConnectionHandlerID, const char* errorMessage,
                               unsigned int error, const char* returnCode,
                               const char* extraMessage);
    void (*onUserLoggingMessageEvent)(const char* logmessage, int logLevel, const char* logChannel,
                                      uint64 logID, const char* logTime,
                                      const char* completeLogString);
};

// Rarely used callbacks; the program passes none.
struct ClientUIFunctionsRare;

unsigned int ts3client_initClientLib(const struct ClientUIFunctions* functionPointers,
                                     const struct ClientUIFunctionsRare* functionRarePointers,
                                     int usedLogTypes, const char* logFileFolder,
                                     const char* resourcesFolder);
unsigned int ts3client_destroyClientLib(void);
unsigned int ts3client_getClientLibVersion(char** result);
unsigned int ts3client_getErrorMessage(unsigned int errorCode, char** error);
unsigned int ts3client_freeMemory(void* pointer);

unsigned int ts3client_spawnNewServerConnectionHandler(int port, uint64* result);
unsigned int ts3client_destroyServerConnectionHandler(uint64 serverConnectionHandlerID);

unsigned int ts3client_createIdentity(char** result);

// Sound devices. modeID "" and device NULL select the default device.
unsigned int ts3client_openCaptureDevice(uint64 serverConnectionHandlerID, const char* modeID,
                                         const char* captureDevice);
unsigned int ts3client_openPlaybackDevice(uint64 serverConnectionHandlerID, const char* modeID,
                                          const char* playbackDevice);
unsigned int ts3client_closeCaptureDevice(uint64 serverConnectionHandlerID);
unsigned int ts3client_closePlaybackDevice(uint64 serverConnectionHandlerID);
// Not in the original interface: whether the sound devices the handler wants
// are open. Each result is ERROR_ok, or the open error of a microphone that is
// wanted (the input is on) but could not be opened, or of a sound output that
// could not be opened. Both devices are retried by the library.
unsigned int ts3client_getSoundDeviceErrors(uint64 serverConnectionHandlerID,
                                            unsigned int* captureError,
                                            unsigned int* playbackError);

// Not in the original interface: the voice feed, through which a talking
// client hands what it encodes from its microphone to relay processes of the
// same user on this machine, so the microphone is captured and encoded once.
// openVoiceFeed opens this process's feed under `name`, a plain file name in
// the user's runtime folder; from then on every frame the process sends from a
// microphone also goes to the feed's readers. The feed does not depend on
// initClientLib and destroyClientLib; closeVoiceFeed ends it, and its readers
// see it end. ERROR_unable_to_bind_network_port when the socket cannot be made
// there (also when a running feed holds the name).
unsigned int ts3client_openVoiceFeed(const char* name);
unsigned int ts3client_closeVoiceFeed(void);
// The handler sends, in place of a microphone, what the feed `name` of this
// user carries, until it ends; getSoundDeviceErrors then reports the capture
// failing, as it does at once when there is no such feed. closeCaptureDevice
// closes it.
unsigned int ts3client_openCaptureFeed(uint64 serverConnectionHandlerID, const char* name);

unsigned int ts3client_setPreProcessorConfigValue(uint64 serverConnectionHandlerID,
                                                  const char* ident, const char* value);
unsigned int ts3client_setPlaybackConfigValue(uint64 serverConnectionHandlerID, const char* ident,
                                              const char* value);
// `path` is a file name, passed to the file system unchanged.
unsigned int ts3client_playWaveFile(uint64 serverConnectionHandlerID, const char* path);

unsigned int ts3client_startConnection(uint64 serverConnectionHandlerID, const char* identity,
                                       const char* ip, unsigned int port, const char* nickname,
                                       const char** defaultChannelArray,
                                       const char* defaultChannelPassword,
                                       const char* serverPassword);
unsigned int ts3client_stopConnection(uint64 serverConnectionHandlerID, const char* quitMessage);
// Not in the original interface: the access token that the handler's
// connections present when they log in, from its next startConnection on
// (Mumble's access tokens: a server's rules can let their holders speak).
// NULL or "" presents none. ERROR_parameter_invalid for a token a server could
// not match as written: it must be 1 to 128 printable ASCII characters without
// blanks, not beginning with !, ~, # or $. A secret: the library never logs it.
unsigned int ts3client_setAccessToken(uint64 serverConnectionHandlerID, const char* token);
// Not in the original interface: the servers the access token may go to, as
// a comma-separated list of SHA-256 fingerprints of their TLS certificates (64
// hexadecimal digits each, either case, colons between pairs allowed), from the
// handler's next startConnection on. A connection presents the token only when
// the server's certificate is in the list; to any other server (every server
// while the list is empty) it logs in and listens without it, and the library
// logs the server's fingerprint. NULL or "" empties the list.
// ERROR_parameter_invalid for a list with an entry that is no fingerprint; the
// list is then empty, so a mistyped list trusts no server.
unsigned int ts3client_setServerCertificates(uint64 serverConnectionHandlerID,
                                             const char* fingerprints);
// What ts3client_getSpeechRefused answers.
enum SpeechRefusal {
    SPEECH_ALLOWED = 0,
    // The server does not let the handler's own client speak: its rules
    // suppress it, an administrator muted it, or it denied it speech.
    SPEECH_REFUSED = 1,
    // The library withheld the access token from this server, whose
    // certificate is not among the handler's server certificates: the server
    // would not let the client speak either.
    SPEECH_TOKEN_WITHHELD = 2,
};
// Not in the original interface: *refused is a SpeechRefusal; while it is not
// SPEECH_ALLOWED, voice is not sent at all. ERROR_not_connected until the
// connection is established.
unsigned int ts3client_getSpeechRefused(uint64 serverConnectionHandlerID, int* refused);

unsigned int ts3client_setClientSelfVariableAsInt(uint64 serverConnectionHandlerID, size_t flag,
                                                  int value);
unsigned int ts3client_flushClientSelfUpdates(uint64 serverConnectionHandlerID,
                                              const char* returnCode);

// The handler's connection status (ConnectStatus): STATUS_DISCONNECTED
// without a connection; STATUS_CONNECTING also while the library resumes a
// lost connection by itself.
unsigned int ts3client_getConnectionStatus(uint64 serverConnectionHandlerID, int* result);

unsigned int ts3client_requestServerVariables(uint64 serverConnectionHandlerID);
unsigned int ts3client_getServerVariableAsInt(uint64 serverConnectionHandlerID, size_t flag,
                                              int* result);
unsigned int ts3client_getClientVariableAsString(uint64 serverConnectionHandlerID, anyID clientID,
                                                 size_t flag, char** result);
// The own client's id on the server; fails until the connection is established.
unsigned int ts3client_getClientID(uint64 serverConnectionHandlerID, anyID* result);

// How voice travelled on the handler's current connection: voice packets sent
// and received as UDP datagrams and inside the TLS connection, datagrams
// refused, and whether voice goes over UDP now. ERROR_not_connected without a
// connection.
struct VoiceTransportCounts {
    uint64 sentUdp;
    uint64 sentTunnel;
    uint64 receivedUdp;
    uint64 receivedTunnel;
    uint64 droppedDatagrams;
    int udpActive;
    unsigned int resyncs;  // times the datagram nonces were resynchronised
    // Times the datagrams fell silent past the UDP timeout and the TLS connection was asked
    // whether it still carries anything, before voice may move into it.
    unsigned int udpSilences;
};
unsigned int ts3client_getVoiceTransportCounts(uint64 serverConnectionHandlerID,
                                               struct VoiceTransportCounts* result);

#ifdef __cplusplus
}
#endif
