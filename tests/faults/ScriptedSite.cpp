#include "ScriptedSite.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "MurmurServer.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ReadHead(int client) {
    std::string head;
    char buffer[4096];
    for (int waits = 0; head.find("\r\n\r\n") == std::string::npos && waits < 100; ++waits) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, 50) <= 0) continue;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

std::string Page(int status, const std::string& extraHeaders, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: text/html\r\n" +
           extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

ScriptedSite::ScriptedSite(EFault fault, std::string document)
    : m_fault(fault), m_document(std::move(document)) {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_listenFd, 16) == 0 &&
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
    const std::string placeholder = "%SITE%";
    for (size_t at = m_document.find(placeholder); at != std::string::npos;
         at = m_document.find(placeholder, at)) {
        m_document.replace(at, placeholder.size(), Url(""));
    }
    m_thread = std::thread([this] { Serve(); });
}

ScriptedSite::~ScriptedSite() {
    m_stop = true;
    m_thread.join();
    close(m_listenFd);
}

std::string ScriptedSite::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void ScriptedSite::Serve() {
    while (!m_stop) {
        pollfd waiting{m_listenFd, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Answer(client);
        close(client);
    }
}

void ScriptedSite::Answer(int client) {
    // The TLS peer must not read the request itself: the handshake reads it.
    if (m_fault == EFault::TlsHandshake) {
        ++m_documentRequests;
        AnswerWithTls(client);
        return;
    }
    const std::string head = ReadHead(client);
    if (head.rfind(std::string("GET ") + kDocumentPath + " ", 0) == 0) {
        ++m_documentRequests;
        AnswerDocument(client);
    } else {
        SendAll(client, Page(200, "", "<html><body><h1>Auction</h1></body></html>"));
    }
}

void ScriptedSite::AnswerDocument(int client) {
    switch (m_fault) {
        case EFault::Slow: {
            SleepMs(2000);
            if (!SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                     std::to_string(m_document.size()) + "\r\n\r\n")) {
                return;
            }
            const size_t piece = m_document.size() / 4 + 1;
            for (size_t at = 0; at < m_document.size() && !m_stop; at += piece) {
                SleepMs(1000);
                if (!SendAll(client, m_document.substr(at, piece))) return;
            }
            return;
        }
        case EFault::Garbage: {
            std::mt19937 random(8);
            std::string bytes(3000, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            SendAll(client, bytes);
            return;
        }
        case EFault::EndlessBody:
            SendEndless(client);
            return;
        case EFault::RedirectLoop:
            SendAll(client, Page(302, "Location: " + DocumentUrl() + "\r\n",
                                 "<html><body>moved to <a href=\"" + DocumentUrl() +
                                     "\">here</a></body></html>"));
            return;
        case EFault::TlsHandshake:
            return;
    }
}

bool ScriptedSite::SendAll(int client, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && !m_stop) {
        pollfd writable{client, POLLOUT, 0};
        if (poll(&writable, 1, 100) <= 0) continue;
        const ssize_t n = send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
}

// No length and no end: only the reader can end this answer.
void ScriptedSite::SendEndless(int client) {
    if (!SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + m_document))
        return;
    const std::string blanks(4096, ' ');
    m_bodyBytes = m_document.size();
    while (!m_stop && m_bodyBytes.load() < kEndlessLimit) {
        if (!SendAll(client, blanks)) return;
        m_bodyBytes += blanks.size();
    }
}

void ScriptedSite::AnswerWithTls(int client) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(context, MurmurServer::CertificatePath(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, MurmurServer::KeyPath(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, client);
    // A plain request is no ClientHello: the handshake fails and sends its alert.
    SSL_accept(ssl);
    SSL_free(ssl);
    SSL_CTX_free(context);
}
