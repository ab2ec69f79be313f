#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackTcpServer.h"

// A tiny HTTP server on 127.0.0.1 with a port of its own, for tests that need a
// real peer: each connection's request head is recorded and answered with the
// raw bytes that the responder returns. One connection at a time.
class LoopbackHttpServer {
public:
    using Responder = std::function<std::string(const std::string& requestHead)>;

    explicit LoopbackHttpServer(Responder responder);
    ~LoopbackHttpServer();

    int Port() const { return m_Server.Port(); }
    std::string Url(const std::string& path) const { return m_Server.Url(path); }
    std::vector<std::string> Requests();

    // A complete "HTTP/1.1 <status>" answer with the body and Connection: close.
    static std::string Response(int status, const std::string& body,
                                const std::string& extraHeaders = "",
                                const std::string& contentType = "text/plain");

private:
    void Answer(int client);

    Responder m_Responder;
    std::mutex m_Mutex;
    std::vector<std::string> m_Requests;
    LoopbackTcpServer m_Server;  // last: its thread ends before the members above go
};
