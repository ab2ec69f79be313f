/*
 * Turns each connection into one recorded request head and one answer from the responder, on the
 * accept thread of the TCP server.
 */
#include "LoopbackHttpServer.h"

LoopbackHttpServer::LoopbackHttpServer(Responder responder) : m_Responder(std::move(responder)) {
    m_Server.Start([this](int client) { Answer(client); });
}

LoopbackHttpServer::~LoopbackHttpServer() { m_Server.Stop(); }

std::vector<std::string> LoopbackHttpServer::Requests() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

std::string LoopbackHttpServer::Response(int status, const std::string& body,
                                         const std::string& extraHeaders,
                                         const std::string& contentType) {
    // extraHeaders is pasted in front of Content-Length, so each header in it must bring its own
    // \r\n.
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + contentType +
           "\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void LoopbackHttpServer::Answer(int client) {
    const std::string head = m_Server.ReadHead(client);
    {
        // Recorded before the answer goes out, so a client holding its response finds its request
        // in Requests().
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(head);
    }
    m_Server.SendAll(client, m_Responder(head));
}
