/*
 * Connects a non-blocking TCP socket, runs the TLS client handshake over it and then moves bytes
 * without waiting. Open goes through address lookup, one connect attempt per address and the
 * handshake; the connect and handshake steps wait in WaitFor, which watches the socket, the wake
 * descriptor, the stop flag and one absolute deadline shared by them all. After that, Read and
 * Write make a single OpenSSL call and MapError turns its failure into what the owner must do
 * next. The fatal flag set on the way decides how Close may end the session.
 */
#include "voicesdk/transport/CTlsChannel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "voicesdk/transport/CertificateFingerprint.h"

namespace voicesdk {

namespace {

// Upper bound for one poll, so a set stop flag is noticed within about 200 ms even without a wake
// descriptor.
constexpr int kStopCheckMs = 200;

// With 1500 ms left this gives 200, with 120 left it gives 120, and past the deadline 0, never a
// negative value, which poll would take as "wait forever".
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > kStopCheckMs ? kStopCheckMs : static_cast<int>(left.count());
}

// Unless it is read, the descriptor stays readable and each further poll in WaitFor would return
// at once.
void DrainWake(int wakeFd) {
    uint64_t counter = 0;
    if (wakeFd >= 0) {
        [[maybe_unused]] ssize_t ignored = read(wakeFd, &counter, sizeof counter);
    }
}

struct SAddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

CTlsChannel::~CTlsChannel() { Close(); }

// Can be called repeatedly and on a channel that was never opened. The session goes before the
// socket because the shutdown notice is still written through it, and SSL_set_fd leaves closing
// the descriptor to this class.
void CTlsChannel::Close() {
    if (m_pSsl) {
        // A courtesy close_notify, not after a fatal error (OpenSSL forbids it);
        // the socket is non-blocking, so this never waits.
        if (!m_bFatal) SSL_shutdown(m_pSsl);
        SSL_free(m_pSsl);
        m_pSsl = nullptr;
    }
    if (m_pCtx) {
        SSL_CTX_free(m_pCtx);
        m_pCtx = nullptr;
    }
    if (m_nFd >= 0) {
        close(m_nFd);
        m_nFd = -1;
    }
    m_bFatal = false;
    m_strPeerFingerprint.clear();
}

CTlsChannel::EWait CTlsChannel::WaitFor(short events,
                                        std::chrono::steady_clock::time_point deadline, int wakeFd,
                                        const std::atomic<bool>& stop) {
    for (;;) {
        // Stop is tested before the deadline, so it wins when both apply. A wake-up alone returns
        // nothing: the loop comes back here and reads the flag.
        if (stop.load()) return EWait::Stopped;
        if (std::chrono::steady_clock::now() >= deadline) return EWait::Timeout;
        pollfd fds[2] = {{m_nFd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) return EWait::Timeout;
        if (ready > 0 && (fds[1].revents & POLLIN)) DrainWake(wakeFd);
        // Error and hang-up events count as ready too; the caller's next socket or TLS call then
        // reports the actual cause.
        if (ready > 0 && fds[0].revents != 0) return EWait::Ready;
    }
}

bool CTlsChannel::Open(const std::string& host, uint16_t port, const CIdentity& identity,
                       std::chrono::steady_clock::time_point deadline, int wakeFd,
                       const std::atomic<bool>& stop, std::string& error) {
    // Drops an earlier connection, so the same object can be opened again.
    Close();
    if (!ConnectTcp(host, port, deadline, wakeFd, stop, error)) return false;
    if (!Handshake(identity, deadline, wakeFd, stop, error)) {
        Close();
        return false;
    }
    return true;
}

bool CTlsChannel::ConnectTcp(const std::string& host, uint16_t port,
                             std::chrono::steady_clock::time_point deadline, int wakeFd,
                             const std::atomic<bool>& stop, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        error = std::string("address not resolved: ") + gai_strerror(status);
        return false;
    }
    std::unique_ptr<addrinfo, SAddrInfoFree> addresses(found);
    // Addresses are tried in the resolver's order against the same deadline, so a slow first one
    // leaves less time for the rest. If all fail, `error` describes the last attempt.
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (ConnectAddress(*entry, deadline, wakeFd, stop, error)) return true;
        if (stop.load() || std::chrono::steady_clock::now() >= deadline) break;
    }
    return false;
}

// On failure the socket is closed and m_nFd is -1 again, ready for the next address.
bool CTlsChannel::ConnectAddress(const addrinfo& address,
                                 std::chrono::steady_clock::time_point deadline, int wakeFd,
                                 const std::atomic<bool>& stop, std::string& error) {
    m_nFd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address.ai_protocol);
    if (m_nFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Voice frames are small and late ones are useless: send them at once.
    const int one = 1;
    setsockopt(m_nFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int result = connect(m_nFd, address.ai_addr, address.ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
        // A non-blocking connect has finished once the socket is writable, but only SO_ERROR tells
        // whether it succeeded. A refused connection arrives here as Ready with ECONNREFUSED; a
        // timeout keeps the preset ETIMEDOUT. The value is put into errno so that the failure
        // branch below serves immediate and delayed errors alike.
        const EWait wait = WaitFor(POLLOUT, deadline, wakeFd, stop);
        int socketError = ETIMEDOUT;
        socklen_t length = sizeof socketError;
        if (wait == EWait::Ready) getsockopt(m_nFd, SOL_SOCKET, SO_ERROR, &socketError, &length);
        if (wait == EWait::Stopped) socketError = ECANCELED;
        errno = socketError;
        result = socketError == 0 ? 0 : -1;
    }
    if (result != 0) {
        error = std::string("connect: ") + std::strerror(errno);
        close(m_nFd);
        m_nFd = -1;
        return false;
    }
    return true;
}

bool CTlsChannel::Handshake(const CIdentity& identity,
                            std::chrono::steady_clock::time_point deadline, int wakeFd,
                            const std::atomic<bool>& stop, std::string& error) {
    m_pCtx = SSL_CTX_new(TLS_client_method());
    if (!m_pCtx) {
        error = "TLS context not created";
        return false;
    }
    SSL_CTX_set_min_proto_version(m_pCtx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_pCtx, SSL_VERIFY_NONE, nullptr);
    // Partial writes let Write report fewer bytes than given, so the owner must advance by
    // `written`. The moving buffer mode allows a retry from another address, provided the bytes
    // are the same.
    SSL_CTX_set_mode(m_pCtx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The context takes its own references to both, so the identity need not outlive this call.
    if (SSL_CTX_use_certificate(m_pCtx, identity.Certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(m_pCtx, identity.Key()) != 1) {
        error = "identity not usable for TLS";
        return false;
    }
    m_pSsl = SSL_new(m_pCtx);
    if (!m_pSsl || SSL_set_fd(m_pSsl, m_nFd) != 1) {
        error = "TLS session not created";
        return false;
    }
    for (;;) {
        // SSL_get_error also consults the thread's error queue, where a stale entry would make a
        // mere "want read" look fatal.
        ERR_clear_error();
        const int result = SSL_connect(m_pSsl);
        if (result == 1) return TakePeerFingerprint(error);
        const int reason = SSL_get_error(m_pSsl, result);
        short events = 0;
        if (reason == SSL_ERROR_WANT_READ) events = POLLIN;
        if (reason == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        // Anything but a wait for the socket ends the handshake. The flag makes the Close that
        // follows in Open skip the shutdown notice.
        if (events == 0) {
            m_bFatal = true;
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            error = std::string("TLS handshake failed: ") + text;
            return false;
        }
        const EWait wait = WaitFor(events, deadline, wakeFd, stop);
        if (wait != EWait::Ready) {
            error = wait == EWait::Stopped ? "stopped" : "TLS handshake timed out";
            return false;
        }
    }
}

// A server without a certificate cannot be told from any other, so it is no
// server of ours to talk to.
bool CTlsChannel::TakePeerFingerprint(std::string& error) {
    // This call adds a reference, released below once the fingerprint is taken.
    X509* certificate = SSL_get1_peer_certificate(m_pSsl);
    m_strPeerFingerprint = CertificateFingerprint::Of(certificate);
    X509_free(certificate);
    if (!m_strPeerFingerprint.empty()) return true;
    error = "the server presented no certificate";
    return false;
}

// Must directly follow the failed call, before other OpenSSL calls alter the error queue. The two
// Want results are not failures: the owner polls for that direction and repeats the same
// operation, and a read may well ask for writability. Closed means the peer sent its close_notify.
CTlsChannel::EIo CTlsChannel::MapError(int result) {
    switch (SSL_get_error(m_pSsl, result)) {
        case SSL_ERROR_WANT_READ:
            return EIo::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return EIo::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return EIo::Closed;
        default:
            m_bFatal = true;
            return EIo::Failed;
    }
}

CTlsChannel::EIo CTlsChannel::Read(uint8_t* buffer, size_t capacity, size_t& got) {
    got = 0;
    if (!m_pSsl) return EIo::Failed;
    ERR_clear_error();
    const int result = SSL_read_ex(m_pSsl, buffer, capacity, &got);
    return result == 1 ? EIo::Done : MapError(result);
}

CTlsChannel::EIo CTlsChannel::Write(const uint8_t* data, size_t size, size_t& written) {
    written = 0;
    if (!m_pSsl) return EIo::Failed;
    ERR_clear_error();
    const int result = SSL_write_ex(m_pSsl, data, size, &written);
    return result == 1 ? EIo::Done : MapError(result);
}

// If a 1000-byte record is read with a 400-byte buffer, 600 bytes remain here while the socket may
// be empty; the owner should read on before it polls.
bool CTlsChannel::HasBufferedInput() const { return m_pSsl && SSL_pending(m_pSsl) > 0; }

}  // namespace voicesdk
