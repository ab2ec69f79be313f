#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "voicesdk/transport/CCryptStateOcb2.h"

namespace voicesdk {

// The datagram side of one connection to a Mumble server: a UDP socket
// connected to the address the TLS connection reached, and the OCB2-AES128
// crypt state the server keyed through CryptSetup. Every datagram is a legacy
// voice packet (or voice ping) behind the crypt state's 4-byte header.
//
// The kernel delivers the connected socket only datagrams from the server's
// address. What arrives is checked before anything of it is used all the
// same: a datagram from any other address (which only a channel without a
// socket can be handed), of an impossible size, or that fails to decrypt
// (forged, truncated, replayed, or too far out of order) is dropped and
// counted.
//
// Threads: Send may be called from any thread; Open, Close and Receive belong
// to the session's network thread. The crypt state is behind a mutex, as the
// sending thread encrypts while the network thread decrypts and rekeys.
class CUdpVoiceChannel {
public:
    // Murmur takes datagrams of at most this much plain packet.
    static constexpr size_t kMaxPacketBytes = 1020;

    enum class EDatagram { Voice, Echo, Dropped, Undecryptable };
    struct SCounts {
        uint64_t sent = 0;
        uint64_t received = 0;
        uint64_t dropped = 0;  // every datagram refused, whatever the reason
        uint64_t foreign = 0;  // of those: from an address that is not the server's
    };

    CUdpVoiceChannel();
    ~CUdpVoiceChannel();
    CUdpVoiceChannel(const CUdpVoiceChannel&) = delete;
    CUdpVoiceChannel& operator=(const CUdpVoiceChannel&) = delete;

    // Opens the socket, connected to the peer of the connected TCP socket `tcpFd`.
    bool Open(int tcpFd, std::string& why);
    // Takes `server` as the server's address without opening a socket, for a
    // caller that hands the datagrams to Accept itself (the tests, the fuzzers).
    void UseAddress(const sockaddr_storage& server, socklen_t length);
    void Close();
    int Fd() const { return m_nFd; }

    bool SetKey(const std::string& key, const std::string& clientNonce,
                const std::string& serverNonce);
    bool SetDecryptNonce(const std::string& serverNonce);
    std::string EncryptNonce() const;
    bool Keyed() const;
    CCryptStateOcb2::SStats CryptStats() const;

    // Encrypts one plain packet and sends it; false when it could not go
    // (not keyed, too long, the socket refused it).
    bool Send(const uint8_t* packet, size_t size);
    // A voice ping carrying `timestamp`, as the server echoes it back.
    bool SendPing(uint64_t timestamp);

    // Reads one waiting datagram into `plain`; false when none waits.
    bool Receive(std::vector<uint8_t>& plain, EDatagram& kind);
    // Checks and decrypts one datagram that came from `from`.
    EDatagram Accept(const uint8_t* data, size_t size, const sockaddr* from, socklen_t fromLength,
                     std::vector<uint8_t>& plain);

    SCounts Counts() const;

private:
    bool FromServer(const sockaddr* from, socklen_t fromLength) const;
    EDatagram Drop(bool foreign);

    int m_nFd = -1;  // written by the network thread under m_CryptMutex
    sockaddr_storage m_Server{};
    socklen_t m_nServerLength = 0;

    mutable std::mutex m_CryptMutex;  // guards the crypt state and every send
    CCryptStateOcb2 m_Crypt;

    std::atomic<uint64_t> m_nSent{0};
    std::atomic<uint64_t> m_nReceived{0};
    std::atomic<uint64_t> m_nDropped{0};
    std::atomic<uint64_t> m_nForeign{0};
};

}  // namespace voicesdk
