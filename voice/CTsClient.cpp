#include "voice/CTsClient.h"

#include <cstdio>

#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "ts3client.h"
#include "voice/TextFormat.h"

namespace voice {

using core::CurrentRunMode;
using core::RunMode;
using core::WriteLog;

namespace {

// The library's own variable numbers, as the program passes them.
constexpr size_t kInputDeactivated = CLIENT_INPUT_DEACTIVATED;                        // 10
constexpr size_t kOutputMuted = CLIENT_OUTPUT_MUTED;                                  // 7
constexpr size_t kClientsOnline = VIRTUALSERVER_CLIENTS_ONLINE;                       // 7
constexpr size_t kNickname = CLIENT_NICKNAME;                                         // 1
constexpr int kDebugLogTypes = LogType_FILE | LogType_CONSOLE | LogType_USERLOGGING;  // 7
constexpr uint64 kFirstHandler = 1;
const char* const kInitModule = "OnTsClientInit";
const char* const kMalformedCertificates =
    "ServerCertificates in config.ini is not a list of SHA-256 fingerprints: no voice server is "
    "given the speaker token";

// Diagnostic lines go to standard output; flushed so a captured output keeps
// their order with the log even when the process ends abruptly.
void Print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// Prints the line with the library's text for errorCode, when it has one, and
// gives the text back.
void PrintWithErrorText(const char* format, unsigned int errorCode) {
    char* text = nullptr;
    if (ts3client_getErrorMessage(errorCode, &text) != ERROR_ok) return;
    Print(FormatText(format, text ? text : ""));
    ts3client_freeMemory(text);
}

void OnConnectStatusChange(uint64 handler, int newStatus, unsigned int errorNumber) {
    char line[256];
    std::snprintf(line, sizeof(line), "Connect status changed: %llu %d %u\n",
                  static_cast<unsigned long long>(handler), newStatus, errorNumber);
    WriteLog("onConnectStatusChangeEvent", line);
}

void OnTalkStatusChange(uint64 handler, int status, int isReceivedWhisper, anyID clientId) {
    char* nickname = nullptr;
    if (ts3client_getClientVariableAsString(handler, clientId, kNickname, &nickname) != ERROR_ok)
        return;
    WriteLog("onTalkStatusChangeEvent",
             FormatText("%d,%d,%d", static_cast<int>(clientId), status, isReceivedWhisper).c_str());
    ts3client_freeMemory(nickname);
}

// Zero-filled, then the two handlers the program relies on. It lives for the
// whole process, since the library may call back until it is destroyed.
const ClientUIFunctions* CallbackTable() {
    static const ClientUIFunctions table = [] {
        ClientUIFunctions functions{};
        functions.onConnectStatusChangeEvent = OnConnectStatusChange;
        functions.onTalkStatusChangeEvent = OnTalkStatusChange;
        return functions;
    }();
    return &table;
}

}  // namespace

CTsClient::CTsClient() : m_bVad(1) {}

// The owner stops the connection first (window destruction); nothing here.
CTsClient::~CTsClient() = default;

std::unique_lock<std::recursive_mutex> CTsClient::LockSession() {
    return std::unique_lock<std::recursive_mutex>(m_Mutex);
}

uint64_t CTsClient::ConnectionHandler() const {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_nConnectionHandler;
}

uint32_t CTsClient::LastError() const {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_nLastError;
}

bool CTsClient::VadFlag() const {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_bVad != 0;
}

int CTsClient::OnTsClientInit(const std::string& ip, int port, const std::string& password) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_nLastError = ts3client_initClientLib(CallbackTable(), nullptr, g_bDebug ? kDebugLogTypes : 0,
                                           nullptr, "./");
    if (m_nLastError != ERROR_ok) {
        PrintWithErrorText("Error initialzing serverlib: %s\n", m_nLastError);
        return g_bDebug ? 1 : 2;
    }

    m_nLastError = ts3client_spawnNewServerConnectionHandler(0, &m_nConnectionHandler);
    if (m_nLastError != ERROR_ok) {
        Print(FormatText("Error spawning server connection handler: %d\n", m_nLastError));
        return 3;
    }

    // Presented again at every connect, so a rebuilt connection may speak too,
    // and only to the servers the settings name.
    if (!m_strSpeakerToken.empty()) {
        m_nLastError =
            ts3client_setServerCertificates(m_nConnectionHandler, m_strServerCertificates.c_str());
        if (m_nLastError != ERROR_ok) {
            Print(FormatText("Error setting server certificates: %d\n", m_nLastError));
            WriteLog(kInitModule, kMalformedCertificates);
        }
        m_nLastError = ts3client_setAccessToken(m_nConnectionHandler, m_strSpeakerToken.c_str());
        if (m_nLastError != ERROR_ok)
            Print(FormatText("Error setting speaker token: %d\n", m_nLastError));
    }

    // Missing sound devices do not stop the connect: the session still counts
    // the server's clients and can be switched later. A relay sends what the
    // talking client's voice feed carries, the microphone captured and encoded
    // once for all servers, in place of a microphone of its own.
    m_nLastError = CurrentRunMode() == RunMode::Relay
                       ? ts3client_openCaptureFeed(m_nConnectionHandler, kVoiceFeedName)
                       : ts3client_openCaptureDevice(m_nConnectionHandler, "", nullptr);
    if (m_nLastError != ERROR_ok)
        Print(FormatText("Error opening capture device: %d\n", m_nLastError));
    // A relay's output stays muted for its whole life, so it takes no sound
    // output from the desktop at all.
    if (CurrentRunMode() != RunMode::Relay) {
        m_nLastError = ts3client_openPlaybackDevice(m_nConnectionHandler, "", nullptr);
        if (m_nLastError != ERROR_ok)
            Print(FormatText("Error opening playback device: %d\n", m_nLastError));
    }

    char* identity = nullptr;
    m_nLastError = ts3client_createIdentity(&identity);
    if (m_nLastError != ERROR_ok) {
        Print(FormatText("Error creating identity: %d\n", m_nLastError));
        return 4;
    }
    m_nLastError = ts3client_startConnection(m_nConnectionHandler, identity, ip.c_str(),
                                             static_cast<unsigned int>(port), "client", nullptr, "",
                                             password.c_str());
    ts3client_freeMemory(identity);
    if (m_nLastError != ERROR_ok) {
        Print(FormatText("Error connecting to server: %d\n", m_nLastError));
        return 5;
    }

    WriteLog(kInitModule, "Client lib initialized and running\n");
    Print("Client lib initialized and running\n");

    char* version = nullptr;
    m_nLastError = ts3client_getClientLibVersion(&version);
    if (m_nLastError != ERROR_ok) {
        Print(FormatText("Failed to get clientlib version: %d\n", m_nLastError));
        return 6;
    }
    Print(FormatText("Client lib version: %s\n", version ? version : ""));
    ts3client_freeMemory(version);

    m_pClock->Pause(500);
    OnTsClientSetVolume();
    return 0;
}

int CTsClient::OnTsClientStop() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_nLastError = ts3client_stopConnection(m_nConnectionHandler, "leaving");
    if (m_nLastError != ERROR_ok) {
        Print(FormatText("Error stopping connection: %d\n", m_nLastError));
        return 1;
    }
    m_pClock->Pause(200);
    m_nLastError = ts3client_destroyServerConnectionHandler(m_nConnectionHandler);
    if (m_nLastError != ERROR_ok) {
        Print(FormatText("Error destroying clientlib: %d\n", m_nLastError));
        return 1;
    }
    m_nLastError = ts3client_destroyClientLib();
    if (m_nLastError != ERROR_ok) {
        Print(FormatText("Failed to destroy clientlib: %d\n", m_nLastError));
        return 1;
    }
    return 0;
}

// The two switches are one variable each with inverted sense: 0 = on.
int CTsClient::SetSelfSwitch(size_t variable, bool on) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const unsigned int setResult =
        ts3client_setClientSelfVariableAsInt(m_nConnectionHandler, variable, on ? 0 : 1);
    if (setResult != ERROR_ok) {
        PrintWithErrorText("Error toggling push-to-talk: %s\n", setResult);
        return 1;
    }
    const unsigned int flushResult =
        ts3client_flushClientSelfUpdates(m_nConnectionHandler, nullptr);
    if (flushResult != ERROR_ok)
        PrintWithErrorText("Error flushing after toggling push-to-talk: %s\n", flushResult);
    return 0;
}

int CTsClient::OnTsClientTalk(bool talk) { return SetSelfSwitch(kInputDeactivated, talk); }

int CTsClient::OnTsClientPlayback(bool on) { return SetSelfSwitch(kOutputMuted, on); }

void CTsClient::OnTsClientToggleVad(uint64_t connectionHandlerId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Both values are "false" on every call, so an open microphone sends
    // continuously; only the message alternates with m_bVad.
    unsigned int result = ts3client_setPreProcessorConfigValue(connectionHandlerId, "vad", "false");
    if (result != ERROR_ok) {
        Print(FormatText("Error toggling VAD: %d\n", result));
        return;
    }
    result = ts3client_setPreProcessorConfigValue(connectionHandlerId, "agc", "false");
    if (result != ERROR_ok) {
        Print(FormatText("Error toggling VAD: %d\n", result));
        return;
    }
    m_bVad = m_bVad ? 0 : 1;
    Print(FormatText("\nToggled VAD %s.\n\n", m_bVad ? "on" : "off"));
}

int CTsClient::OnTsClientVadOff() {
    OnTsClientToggleVad(kFirstHandler);
    return 0;
}

int CTsClient::OnTsClientSetVolume() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const unsigned int result =
        ts3client_setPlaybackConfigValue(m_nConnectionHandler, "volume_modifier", "5.5");
    if (result != ERROR_ok) {
        Print(FormatText("Error setting playback config value: %d\n", result));
        return -1;
    }
    return 0;
}

int CTsClient::OnTsClientPlayWave(std::string path) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const unsigned int result = ts3client_playWaveFile(m_nConnectionHandler, path.c_str());
    if (result != ERROR_ok)
        PrintWithErrorText("Error flushing after toggling push-to-talk: %s\n", result);
    return 0;
}

bool CTsClient::OpenVoiceFeed() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return ts3client_openVoiceFeed(kVoiceFeedName) == ERROR_ok;
}

void CTsClient::CloseVoiceFeed() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    ts3client_closeVoiceFeed();
}

// Polled by the UI thread's status timer: it must not wait for a reconnect
// that holds the session lock, so it answers what it saw last meanwhile.
CTsClient::SSoundDevices CTsClient::SoundDevices() const {
    std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        unsigned int captureError = ERROR_ok, playbackError = ERROR_ok;
        if (ts3client_getSoundDeviceErrors(m_nConnectionHandler, &captureError, &playbackError) ==
            ERROR_ok) {
            m_bCaptureFailing = captureError != ERROR_ok;
            m_bPlaybackFailing = playbackError != ERROR_ok;
        }
    }
    return {m_bCaptureFailing.load(), m_bPlaybackFailing.load()};
}

void CTsClient::SetSpeakerToken(std::string token, std::string serverCertificates) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_strSpeakerToken = std::move(token);
    m_strServerCertificates = std::move(serverCertificates);
}

// Polled like SoundDevices, by the UI thread's timers and the relay monitor.
bool CTsClient::SpeechRefused() const {
    std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        int refused = SPEECH_ALLOWED;
        if (ts3client_getSpeechRefused(m_nConnectionHandler, &refused) != ERROR_ok)
            refused = SPEECH_ALLOWED;
        m_nSpeechRefused = refused;
    }
    return m_nSpeechRefused.load() != SPEECH_ALLOWED;
}

bool CTsClient::TokenWithheld() const {
    SpeechRefused();
    return m_nSpeechRefused.load() == SPEECH_TOKEN_WITHHELD;
}

bool CTsClient::ConnectionAway() const {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    int status = STATUS_DISCONNECTED;
    if (ts3client_getConnectionStatus(m_nConnectionHandler, &status) != ERROR_ok) return true;
    return status != STATUS_CONNECTION_ESTABLISHED;
}

int CTsClient::OnTsClientGetClientNum(int waitMs) {
    int count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        ts3client_requestServerVariables(m_nConnectionHandler);
    }
    // The wait does not hold the lock: the UI thread's switches may run meanwhile.
    if (waitMs > 0) m_pClock->Pause(waitMs);
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (ts3client_getServerVariableAsInt(m_nConnectionHandler, kClientsOnline, &count) !=
            ERROR_ok)
            count = 0;
    }
    WriteLog("OnTsClientGetClientNum", FormatText("There are %d clients online\n", count).c_str());
    return count;
}

}  // namespace voice
