#include "LoopbackHttpServer.h"

LoopbackHttpServer::LoopbackHttpServer(Responder responder) : m_responder(std::move(responder)) {
    m_server.Start([this](int client) { Answer(client); });
}

LoopbackHttpServer::~LoopbackHttpServer() { m_server.Stop(); }

std::vector<std::string> LoopbackHttpServer::Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::string LoopbackHttpServer::Response(int status, const std::string& body,
                                         const std::string& extraHeaders,
                                         const std::string& contentType) {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + contentType +
           "\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void LoopbackHttpServer::Answer(int client) {
    const std::string head = m_server.ReadHead(client);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(head);
    }
    m_server.SendAll(client, m_responder(head));
}
