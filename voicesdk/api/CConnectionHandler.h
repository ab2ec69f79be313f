#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ts3client.h"
#include "voicesdk/session/CMumbleSession.h"

namespace voicesdk {

class CAudioEngine;
class CFrameCopies;
class CVoiceFeedReader;

// One server connection handler of the C interface: its sound devices (an
// audio engine of its own), its own-client switches, and the connection to a
// server while one is started. The engine lives as long as the handler; each
// startConnection makes a new CMumbleSession.
//
// Threads: every method may be called from any thread. The engine's capture
// and mixer threads call in through OnEncodedFrame/OnTalkStatus. No lock is
// held while joining a thread or calling the program back.
class CConnectionHandler {
public:
    CConnectionHandler(uint64 id, const ClientUIFunctions& callbacks);
    ~CConnectionHandler();
    CConnectionHandler(const CConnectionHandler&) = delete;
    CConnectionHandler& operator=(const CConnectionHandler&) = delete;

    uint64 Id() const { return m_nId; }

    unsigned OpenCapture(const char* device);
    // In place of a microphone: what the voice feed `name` of this user carries
    // (CVoiceFeedReader), until it ends; CaptureState() then reports the
    // capture failing. Closed with CloseCapture.
    unsigned OpenCaptureFeed(const char* name);
    unsigned OpenPlayback(const char* device);
    unsigned CloseCapture();
    unsigned ClosePlayback();
    unsigned SetPreProcessorValue(const char* ident, const char* value);
    unsigned SetPlaybackValue(const char* ident, const char* value);
    unsigned PlayWaveFile(const char* path);

    // Texts are UTF-8, as the program and the protocol both hold them.
    unsigned StartConnection(const char* identity, const char* host, unsigned port,
                             const char* nickname, const char* serverPassword);
    unsigned StopConnection();
    // The access token the next connections present at their login; empty for
    // none. ERROR_parameter_invalid for a token the server could not match.
    unsigned SetAccessToken(const char* token);
    // The fingerprints of the servers the access token may go to, as a
    // comma-separated list (CertificateFingerprint::ParseList), for the next
    // connections. ERROR_parameter_invalid for a malformed list, which leaves
    // the list empty: no server gets the token then.
    unsigned SetServerCertificates(const char* fingerprints);
    // Whether the server lets our client speak, or was not given the token to;
    // ERROR_not_connected until the connection is established.
    unsigned SpeechRefused(SpeechRefusal& refused) const;

    unsigned SetSelfVariable(size_t flag, int value);
    unsigned FlushSelfUpdates();

    // ERROR_ok, or the error of the device that is wanted but could not be
    // opened (the microphone only while the input is on).
    unsigned CaptureState() const;
    unsigned PlaybackState() const;

    // The current connection's ConnectStatus; STATUS_DISCONNECTED without one.
    int ConnectionStatus() const;
    unsigned ClientsOnline(int& count) const;
    unsigned ClientName(anyID clientId, std::string& name) const;
    unsigned OwnClientId(anyID& clientId) const;
    unsigned VoiceTransport(VoiceTransportCounts& counts) const;

    // Stops the connection and closes the devices; the handler stays usable.
    void Shutdown();

private:
    std::shared_ptr<CMumbleSession> CurrentSession() const;
    void OnEncodedFrame(const uint8_t* data, size_t size, bool terminator);
    // False when the input is off and the frame was not sent.
    bool SendFrame(const uint8_t* data, size_t size, bool terminator, int sequenceStep);
    void SendFrameCopy(const uint8_t* data, size_t size, int framesBack, int sequenceStep);
    void RelayFrame(std::unique_ptr<CFrameCopies>& copies, const uint8_t* data, size_t size,
                    bool terminator, int sequenceStep);
    bool FeedEnded() const;
    void OnTalkStatus(uint32_t session, bool talking);

    const uint64 m_nId;
    const ClientUIFunctions m_Callbacks;

    mutable std::mutex m_Mutex;  // guards everything below but the atomics and the engine
    std::shared_ptr<CMumbleSession> m_pSession;
    std::string m_strAccessToken;  // UTF-8 (printable ASCII); a secret: never logged
    std::vector<std::string> m_ServerCertificates;  // CertificateFingerprint's form
    // Own-client switches: set, then applied together by FlushSelfUpdates.
    std::map<size_t, int> m_PendingSelf;
    std::map<size_t, int> m_AppliedSelf;
    std::map<uint32_t, anyID> m_TalkingClients;  // sessions heard talking, by client id
    std::atomic<bool> m_bInputBlocked{false};
    // Destroyed outside m_Mutex: its thread may wait for the lock while it ends.
    std::unique_ptr<CVoiceFeedReader> m_pFeedReader;

    // Declared last: destroyed first, so its threads end before the rest goes.
    std::unique_ptr<CAudioEngine> m_pEngine;
};

}  // namespace voicesdk
