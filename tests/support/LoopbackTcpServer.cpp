/*
 * Binds a loopback socket in the constructor and serves it from one thread that Start creates and
 * Stop joins. The accept loop and both transfer helpers poll in short slices and check the stop
 * flag between them, so Stop need not wait for a silent peer.
 */
#include "LoopbackTcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kPollMs = 50;
}  // namespace

LoopbackTcpServer::LoopbackTcpServer(SOptions options) : m_Options(options) {
    // Close-on-exec: a program the test starts must not keep the port open.
    m_nListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Options.reuseAddress) {
        const int reuse = 1;
        setsockopt(m_nListenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_Options.port);
    socklen_t length = sizeof address;
    // getsockname tells which port the kernel picked when the option was 0. A failure in any of
    // the three calls leaves m_nPort at 0.
    if (bind(m_nListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_nListenFd, m_Options.backlog) == 0 &&
        getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_nPort = ntohs(address.sin_port);
    }
}

LoopbackTcpServer::~LoopbackTcpServer() {
    Stop();
    if (m_nListenFd >= 0) close(m_nListenFd);
}

void LoopbackTcpServer::Start(Handler handler) {
    if (m_Thread.joinable()) return;
    m_Handler = std::move(handler);
    m_Thread = std::thread([this] { Serve(); });
}

void LoopbackTcpServer::Stop() {
    m_bStop = true;
    if (m_Thread.joinable()) m_Thread.join();
}

std::string LoopbackTcpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
}

void LoopbackTcpServer::Serve() {
    while (!m_bStop && m_nListenFd >= 0) {
        pollfd waiting{m_nListenFd, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0) continue;
        const int client = accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // The -1 ends the loop after this client and keeps the destructor from closing the same
        // descriptor number again.
        if (m_Options.oneClient) {
            close(m_nListenFd);
            m_nListenFd = -1;
        }
        if (client < 0) continue;
        m_Handler(client);
        close(client);
    }
}

std::string LoopbackTcpServer::ReadHead(int client) const {
    std::string head;
    char buffer[4096];
    // Every pass counts, whether it waited or got data, so 100 passes of 50 ms bound the wait to 5
    // s.
    for (int waits = 0; head.find("\r\n\r\n") == std::string::npos && waits < 100 && !m_bStop;
         ++waits) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, kPollMs) <= 0) continue;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

bool LoopbackTcpServer::SendAll(int client, const std::string& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size() && !m_bStop) {
        pollfd writable{client, POLLOUT, 0};
        if (poll(&writable, 1, 100) <= 0) continue;
        // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. send may take only
        // part of the bytes, so the next pass continues at sent.
        const ssize_t n = send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
}
