#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/CNamedMutex.h"

namespace voice {

class ITalkUi;
struct CVoiceState;

// The auctioneer's side of the broadcast: the talk password check, the talk
// mutex that relays require, one relay process per further server of the
// list, and the stop values in the relay control file. Runs on the UI thread.
class CTalkBroadcast {
public:
    static constexpr const char* kTalkMutexName = "zelto_tsclient_jp";

    // selfExecutable is the program a relay of an entry with type other than
    // 0 runs: the running executable unless a caller names another.
    CTalkBroadcast(CVoiceState& state, ITalkUi& ui, std::string selfExecutable = std::string());

    void StartTalking();
    void StopTalking();
    // "1" for the keys of slots 0 to 7, whatever the length of the list, then
    // for the slot key of every further entry: every relay ends.
    void WriteStopValues();
    bool HoldsTalkMutex() const { return m_hTalkMutex != nullptr; }
    // Writes the keys a busy relay control file kept back; called every cycle
    // of the status timer. True when nothing is left to write.
    bool WritePendingKeys();

    // Starts file with parameters as its one argument, no shell; true when it
    // started. The show mode is not used on this platform.
    static bool Shell(const std::string& file, const std::string& parameters, int showMode);
    static void WriteRelayKey(std::string key, std::string value);
    static std::string RelayParameter(int slot, const std::string& ip, int port);

private:
    bool PasswordAccepted(const std::string& typed) const;
    bool TakeTalkMutex();
    void LaunchRelays();
    // Keys for the relay control file, written together by WritePendingKeys;
    // a later value of a key replaces the one still waiting.
    void QueueKey(const std::string& key, const std::string& value);

    CVoiceState& m_State;
    ITalkUi& m_Ui;
    std::string m_strSelfExecutable;
    std::unique_ptr<platform::CNamedMutex> m_hTalkMutex;
    std::vector<std::pair<std::string, std::string>> m_PendingKeys;
};

}  // namespace voice
