#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/CSteadyClock.h"
#include "platform/IClock.h"

namespace voice {

// The process's one connection to one voice server, over the voice library's
// C interface (ts3client.h). Result codes, printed lines and log lines are
// part of the program's behaviour; see each operation.
//
// Threading: the UI thread (start-up, commands, window destruction) and the
// supervision thread (count query, reconnect) both call in. Every operation
// takes the session lock, and the supervision holds it through a whole
// reconnect (LockSession), so no call of the UI thread lands between the stop
// and the switches of the rebuilt connection.
class CTsClient {
public:
    // The talking client's voice feed, which its relays send in place of a
    // microphone (a relay opens it at every connect); named in the user's
    // runtime folder beside the talk mutex.
    static constexpr const char* kVoiceFeedName = "zelto_tsclient_jp.feed";

    CTsClient();
    virtual ~CTsClient();
    CTsClient(const CTsClient&) = delete;
    CTsClient& operator=(const CTsClient&) = delete;

    // 0 connected; 1 or 2 library start failed (1 with -debug, 2 without);
    // 3 no connection handler; 4 no identity; 5 connect refused; 6 no version.
    int OnTsClientInit(const std::string& ip, int port, const std::string& password);
    // 0 all torn down; 1 a step failed (the later steps are then not tried).
    int OnTsClientStop();
    // Microphone switch: true sends. 0, or 1 when the library refused it.
    int OnTsClientTalk(bool talk);
    // Sound-output switch: true plays. 0, or 1 when refused.
    int OnTsClientPlayback(bool on);
    // Leaves voice-activity detection and gain control off on that handler.
    void OnTsClientToggleVad(uint64_t connectionHandlerId);
    // OnTsClientToggleVad on handler 1 (the library's first handler); 0.
    int OnTsClientVadOff();
    // Playback gain "volume_modifier" 5.5; 0, or -1 when refused.
    int OnTsClientSetVolume();
    // Plays a wave file locally; 0 in every case.
    int OnTsClientPlayWave(std::string path);
    // Clients online on the server after waitMs; 0 when the read fails.
    int OnTsClientGetClientNum(int waitMs);
    // The library has no established connection: it connects, resumes a lost
    // one by itself, or has none (also when it cannot tell).
    bool ConnectionAway() const;

    // The access token every later OnTsClientInit presents to the server
    // (empty: none), and the comma-separated SHA-256 fingerprints of the
    // certificates of the servers it may go to: a server whose certificate is
    // not among them (any server while there are none) gets no token, and the
    // connection counts as refused. A list the library cannot read is logged
    // and trusts no server. The token is a secret: it is never printed or
    // logged.
    void SetSpeakerToken(std::string token, std::string serverCertificates);
    // The server does not let this connection speak (what it would send is
    // not sent), or was not given the token; false while not connected.
    bool SpeechRefused() const;
    // Of those refusals: the token was withheld, as the server's certificate
    // is not among the server certificates.
    bool TokenWithheld() const;
    // The voice feed of a talking client: what it sends from its microphone
    // goes to its relays too, until the feed is closed. False when the feed
    // cannot be opened (a running feed of another talking process holds the
    // name, or there is no safe runtime folder).
    bool OpenVoiceFeed();
    void CloseVoiceFeed();

    // Sound devices that are wanted but could not be opened: the microphone
    // while the input is on (in a relay: the voice feed, which has ended), the
    // sound output when one was opened. The library keeps trying them.
    struct SSoundDevices {
        bool bCaptureFailing = false;
        bool bPlaybackFailing = false;
    };
    SSoundDevices SoundDevices() const;

    // Held by the supervision across a reconnect; recursive, so the
    // operations above can be called while it is held.
    std::unique_lock<std::recursive_mutex> LockSession();

    // The clock of the pauses in the start, the stop and the count query; set
    // before any thread calls in, and it must outlive the client.
    void UseClock(platform::IClock& clock) { m_pClock = &clock; }

    uint64_t ConnectionHandler() const;
    uint32_t LastError() const;
    bool VadFlag() const;

private:
    int SetSelfSwitch(size_t variable, bool on);

    platform::IClock* m_pClock = &platform::CSteadyClock::Instance();
    mutable std::recursive_mutex m_Mutex;
    uint64_t m_nConnectionHandler = 0;
    uint32_t m_nLastError = 0;
    int16_t m_bVad;
    mutable std::atomic<bool> m_bCaptureFailing{false};
    mutable std::atomic<bool> m_bPlaybackFailing{false};
    mutable std::atomic<int> m_nSpeechRefused{0};  // the library's SpeechRefusal, as seen last
    std::string m_strSpeakerToken;
    std::string m_strServerCertificates;
};

}  // namespace voice
