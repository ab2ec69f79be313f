#include "HostileServer.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>

HostileServer::HostileServer(std::vector<uint8_t> script, uint16_t port)
    : m_Script(std::move(script)),
      m_Server({.port = port, .backlog = 4, .reuseAddress = true, .oneClient = true}) {
    // Started in the body, once every member exists, because Serve uses them from the other
    // thread.
    m_Server.Start([this](int client) { Serve(client); });
}

HostileServer::~HostileServer() { m_Server.Stop(); }

std::vector<uint8_t> HostileServer::Received() const {
    std::lock_guard<std::mutex> lock(m_ReceivedMutex);
    return m_Received;
}

void HostileServer::Serve(int client) {
    // A client that left must not end the test process with SIGPIPE, and one
    // that stalls the handshake must not hang it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const timeval limit{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, ZELTO_STRANGER_CERT, SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, ZELTO_STRANGER_KEY, SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
        // Served before the script goes, so a client that reacts to it finds the flag set.
        m_bServed = true;
        size_t written = 0;
        if (!m_Script.empty()) SSL_write_ex(ssl, m_Script.data(), m_Script.size(), &written);
        // Keep what the client sends until the test ends.
        pollfd readable{client, POLLIN, 0};
        uint8_t sink[4096];
        while (!m_Server.Stopping()) {
            if (SSL_pending(ssl) == 0 && poll(&readable, 1, 100) <= 0) continue;
            const int got = SSL_read(ssl, sink, sizeof sink);
            if (got <= 0) {
                m_bClientGone = true;
                break;
            }
            std::lock_guard<std::mutex> lock(m_ReceivedMutex);
            const size_t room = kMaxReceived - m_Received.size();
            m_Received.insert(m_Received.end(), sink,
                              sink + std::min(room, static_cast<size_t>(got)));
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}
