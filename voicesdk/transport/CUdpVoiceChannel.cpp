/*
 * Carries encrypted voice datagrams between this client and the server its TCP connection already
 * reached. Open copies the peer address from the TCP socket and aims a UDP socket at it, and
 * SetKey must then succeed before anything can be sent or accepted. Outgoing packets go through
 * Send, which encrypts and transmits under one lock. Incoming ones go from Receive to Accept,
 * which checks sender, size and decryption in that order and sorts what passes into voice or echo.
 * Close shares the lock with Send and discards the key along with the descriptor.
 */
#include "voicesdk/transport/CUdpVoiceChannel.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "voicesdk/wire/Varint.h"
#include "voicesdk/wire/VoicePacket.h"

namespace voicesdk {

namespace {
// A datagram is a 4-byte crypt header and at least the packet's header byte.
constexpr size_t kCryptHeaderBytes = 4;
// 4 + 1 = 5 bytes, so a datagram that passes the size check decrypts to at least one byte.
constexpr size_t kMinDatagramBytes = kCryptHeaderBytes + 1;
// Expedited forwarding: home routers and Wi-Fi (WMM) queue it as voice.
constexpr int kVoiceTos = 0xB8;

// Address and port must both match. They are compared in network byte order on both sides, so no
// conversion is needed. The length is checked before each cast, so a truncated address never
// matches, and neither does any family other than IPv4 and IPv6.
bool SameAddress(const sockaddr_storage& server, const sockaddr* from, socklen_t fromLength) {
    if (from->sa_family != server.ss_family) return false;
    if (from->sa_family == AF_INET && fromLength >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&server);
        const auto* b = reinterpret_cast<const sockaddr_in*>(from);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (from->sa_family == AF_INET6 && fromLength >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&server);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(from);
        return a->sin6_port == b->sin6_port &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return false;
}
}  // namespace

CUdpVoiceChannel::CUdpVoiceChannel() = default;

CUdpVoiceChannel::~CUdpVoiceChannel() { Close(); }

bool CUdpVoiceChannel::Open(int tcpFd, std::string& why) {
    // Reopening drops the old socket and key first, so SetKey has to come after Open; a key set
    // earlier would be lost here.
    Close();
    sockaddr_storage server{};
    socklen_t length = sizeof server;
    if (getpeername(tcpFd, reinterpret_cast<sockaddr*>(&server), &length) != 0) {
        why = std::string("no peer address: ") + std::strerror(errno);
        return false;
    }
    // Non-blocking, so Receive returns at once when no datagram waits instead of stalling its
    // thread.
    const int fd = socket(server.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("no UDP socket: ") + std::strerror(errno);
        return false;
    }
    if (server.ss_family == AF_INET) {
        const int tos = kVoiceTos;
        setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);  // a hint only; failure is harmless
    }
    // Connected, the socket takes datagrams from the server's address only: the kernel drops
    // the rest before anyone could flood the decryption with them.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), length) != 0) {
        why = std::string("UDP socket not aimed at the server: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    m_nFd = fd;
    // Kept although the socket is connected, because Accept compares every sender with it.
    UseAddress(server, length);
    return true;
}

void CUdpVoiceChannel::UseAddress(const sockaddr_storage& server, socklen_t length) {
    m_Server = server;
    m_nServerLength = length;
}

// May be called repeatedly or without an Open. The counters and the stored server address survive
// it; only the descriptor and the crypt state are reset.
void CUdpVoiceChannel::Close() {
    std::lock_guard<std::mutex> lock(m_CryptMutex);  // no send is under way on the descriptor
    if (m_nFd >= 0) close(m_nFd);
    m_nFd = -1;
    // The key belonged to that connection; the next one gets its own.
    m_Crypt = CCryptStateOcb2();
}

bool CUdpVoiceChannel::SetKey(const std::string& key, const std::string& clientNonce,
                              const std::string& serverNonce) {
    std::lock_guard<std::mutex> lock(m_CryptMutex);
    return m_Crypt.SetKey(key, clientNonce, serverNonce);
}

bool CUdpVoiceChannel::SetDecryptNonce(const std::string& serverNonce) {
    std::lock_guard<std::mutex> lock(m_CryptMutex);
    // A refused nonce returns before the count, so the statistics hold only resyncs that took
    // effect.
    if (!m_Crypt.SetDecryptNonce(serverNonce)) return false;
    m_Crypt.CountResync();
    return true;
}

std::string CUdpVoiceChannel::EncryptNonce() const {
    std::lock_guard<std::mutex> lock(m_CryptMutex);
    return m_Crypt.EncryptNonce();
}

bool CUdpVoiceChannel::Keyed() const {
    std::lock_guard<std::mutex> lock(m_CryptMutex);
    return m_Crypt.IsValid();
}

CCryptStateOcb2::SStats CUdpVoiceChannel::CryptStats() const {
    std::lock_guard<std::mutex> lock(m_CryptMutex);
    return m_Crypt.Stats();
}

bool CUdpVoiceChannel::Send(const uint8_t* packet, size_t size) {
    // This bound protects the stack buffer below: the largest packet, 1020 bytes, becomes a
    // datagram of exactly 1024.
    if (size == 0 || size > kMaxPacketBytes) return false;
    uint8_t datagram[kMaxPacketBytes + kCryptHeaderBytes];
    // Held through the send, so Close never pulls the descriptor from under it.
    std::lock_guard<std::mutex> lock(m_CryptMutex);
    if (m_nFd < 0 || !m_Crypt.IsValid() || !m_Crypt.Encrypt(packet, size, datagram)) return false;
    const ssize_t sent = send(m_nFd, datagram, size + kCryptHeaderBytes, MSG_NOSIGNAL);
    // Only a datagram the socket took whole is counted as sent.
    if (sent != static_cast<ssize_t>(size + kCryptHeaderBytes)) return false;
    ++m_nSent;
    return true;
}

bool CUdpVoiceChannel::SendPing(uint64_t timestamp) {
    std::vector<uint8_t> ping{
        static_cast<uint8_t>(static_cast<uint8_t>(VoicePacket::ECodec::Ping) << 5)};
    // The mask clears the top bit, so the signed value handed to the varint encoder is never
    // negative.
    Varint::Append(static_cast<int64_t>(timestamp & INT64_MAX), ping);
    return Send(ping.data(), ping.size());
}

bool CUdpVoiceChannel::Receive(std::vector<uint8_t>& plain, EDatagram& kind) {
    if (m_nFd < 0) return false;
    // One byte more than the largest valid datagram. A 1500-byte datagram fills these 1025 bytes
    // but is still reported as 1500, and Accept refuses it by size before reading any of it.
    uint8_t datagram[kMaxPacketBytes + kCryptHeaderBytes + 1];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = recvfrom(m_nFd, datagram, sizeof datagram, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    // True means a datagram was taken off the socket, not that it was good: an empty or refused
    // one also returns true, with the verdict in `kind`. A caller draining the socket should
    // therefore loop on the result and look at `kind` separately.
    if (got < 0) return false;  // EAGAIN: nothing more; anything else is seen on the next turn
    kind = Accept(datagram, static_cast<size_t>(got), reinterpret_cast<sockaddr*>(&from),
                  fromLength, plain);
    return true;
}

// The cheap checks run first, so a foreign or wrongly sized datagram never reaches the crypt
// state. `plain` is resized before decryption, so its contents mean something only when the result
// is Voice or Echo.
CUdpVoiceChannel::EDatagram CUdpVoiceChannel::Accept(const uint8_t* data, size_t size,
                                                     const sockaddr* from, socklen_t fromLength,
                                                     std::vector<uint8_t>& plain) {
    if (!from || !FromServer(from, fromLength)) return Drop(true);
    // recvfrom with MSG_TRUNC reports a datagram's whole length, so one too long is seen here.
    if (size < kMinDatagramBytes || size > kMaxPacketBytes + kCryptHeaderBytes) return Drop(false);
    plain.resize(size - kCryptHeaderBytes);
    {
        std::lock_guard<std::mutex> lock(m_CryptMutex);
        if (!m_Crypt.IsValid()) return Drop(false);
        if (!m_Crypt.Decrypt(data, size, plain.data())) {
            // Counted like any other drop, but reported under its own kind so the caller can tell
            // a failed decryption from the other refusals.
            Drop(false);
            return EDatagram::Undecryptable;
        }
    }
    ++m_nReceived;
    // The top three bits of the first plain byte hold the packet type; 0x80 >> 5 gives 4, for
    // example. The low five bits are ignored here.
    const auto codec = static_cast<VoicePacket::ECodec>(plain[0] >> 5);
    return codec == VoicePacket::ECodec::Ping ? EDatagram::Echo : EDatagram::Voice;
}

bool CUdpVoiceChannel::FromServer(const sockaddr* from, socklen_t fromLength) const {
    return m_nServerLength > 0 && SameAddress(m_Server, from, fromLength);
}

CUdpVoiceChannel::EDatagram CUdpVoiceChannel::Drop(bool foreign) {
    ++m_nDropped;
    if (foreign) ++m_nForeign;
    return EDatagram::Dropped;
}

CUdpVoiceChannel::SCounts CUdpVoiceChannel::Counts() const {
    // Each counter is loaded on its own, so while other threads are sending the four values need
    // not belong to the same instant.
    return {m_nSent.load(), m_nReceived.load(), m_nDropped.load(), m_nForeign.load()};
}

}  // namespace voicesdk
