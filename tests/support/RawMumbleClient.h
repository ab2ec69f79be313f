#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A bare Mumble client for tests, speaking the protocol itself over TLS: it
// joins a real murmur, answers nothing, pings so the server keeps it, and
// records every voice packet the server relays to it (when, from whom, its
// sequence number, the terminator flag). It can also send raw voice packets,
// broken ones included, which no real client would send. Its name on the
// server is its own.
class RawMumbleClient {
public:
    using Clock = std::chrono::steady_clock;
    struct SVoice {
        Clock::time_point at;
        uint32_t session = 0;
        uint64_t sequence = 0;
        bool terminator = false;
        bool wellFormed = false;
    };

    RawMumbleClient();
    ~RawMumbleClient();
    RawMumbleClient(const RawMumbleClient&) = delete;
    RawMumbleClient& operator=(const RawMumbleClient&) = delete;
    // Connects and waits (bounded) for the server's welcome.
    bool Connect(uint16_t port, const std::string& password, const std::string& name,
                 int timeoutMs = 10000);
    // One client-side voice packet (header byte onwards) in a UDPTunnel message.
    void SendVoicePacket(const std::vector<uint8_t>& packet);
    // Still connected: the server neither closed nor refused us.
    bool Connected() const { return m_bConnected.load() && !m_bLost.load(); }
    std::vector<SVoice> Voice() const;
    // Voice packets received at or after `since`.
    size_t VoiceSince(Clock::time_point since) const;

private:
    void Run();
    void HandleFrame(uint16_t type, const std::vector<uint8_t>& payload);
    bool WriteAll(const std::vector<uint8_t>& bytes);

    struct SChannel;
    std::unique_ptr<SChannel> m_pChannel;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bLost{false};
    std::thread m_Thread;
    std::mutex m_WriteMutex;  // the test thread and the reader both write
    mutable std::mutex m_VoiceMutex;
    std::vector<SVoice> m_Voice;
};
