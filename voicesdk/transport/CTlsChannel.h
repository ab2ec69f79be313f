#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "voicesdk/transport/CIdentity.h"

struct addrinfo;

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace voicesdk {

// One TLS connection over a non-blocking TCP socket. Open() is bounded by a
// deadline; afterwards Read/Write never block and say what they wait for, so
// the owner can poll() Fd() together with its own wake-up descriptor.
//
// The server's certificate is not verified against a trust store: Mumble
// servers present self-signed certificates. The handshake takes any, and
// PeerFingerprint() tells the owner which one it was, so that what only the
// house's own servers may have (a speaker token, an administrator's password)
// is sent only to a server whose fingerprint the owner knows.
//
// Not thread-safe: one thread (the session's network thread) owns it.
class CTlsChannel {
public:
    enum class EIo { Done, WantRead, WantWrite, Closed, Failed };

    CTlsChannel() = default;
    ~CTlsChannel();
    CTlsChannel(const CTlsChannel&) = delete;
    CTlsChannel& operator=(const CTlsChannel&) = delete;

    // Connects and completes the handshake before `deadline`. Gives up early
    // once `stop` is set; `wakeFd` (readable when someone set `stop`) lets the
    // wait end at once. On failure `error` says why.
    bool Open(const std::string& host, uint16_t port, const CIdentity& identity,
              std::chrono::steady_clock::time_point deadline, int wakeFd,
              const std::atomic<bool>& stop, std::string& error);

    EIo Read(uint8_t* buffer, size_t capacity, size_t& got);
    EIo Write(const uint8_t* data, size_t size, size_t& written);
    // Decrypted bytes waiting inside OpenSSL, which poll() cannot see.
    bool HasBufferedInput() const;
    int Fd() const { return m_nFd; }
    // SHA-256 of the server's certificate (CertificateFingerprint's form), set
    // by a successful Open(); empty before and after Close().
    const std::string& PeerFingerprint() const { return m_strPeerFingerprint; }
    void Close();

private:
    enum class EWait { Ready, Timeout, Stopped };
    EWait WaitFor(short events, std::chrono::steady_clock::time_point deadline, int wakeFd,
                  const std::atomic<bool>& stop);
    bool ConnectTcp(const std::string& host, uint16_t port,
                    std::chrono::steady_clock::time_point deadline, int wakeFd,
                    const std::atomic<bool>& stop, std::string& error);
    bool ConnectAddress(const struct addrinfo& address,
                        std::chrono::steady_clock::time_point deadline, int wakeFd,
                        const std::atomic<bool>& stop, std::string& error);
    bool Handshake(const CIdentity& identity, std::chrono::steady_clock::time_point deadline,
                   int wakeFd, const std::atomic<bool>& stop, std::string& error);
    bool TakePeerFingerprint(std::string& error);
    EIo MapError(int result);

    int m_nFd = -1;
    SSL_CTX* m_pCtx = nullptr;
    SSL* m_pSsl = nullptr;
    bool m_bFatal = false;  // OpenSSL reported a fatal error on this connection
    std::string m_strPeerFingerprint;
};

}  // namespace voicesdk
