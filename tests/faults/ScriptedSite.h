#pragma once
#include <atomic>
#include <cstddef>
#include <string>

#include "LoopbackTcpServer.h"

// An auction site on loopback that misbehaves in one way when the server
// document is fetched; every other path gets a small page at once. Requests
// are served one after another. Stopped with the object.
class ScriptedSite {
public:
    enum class EFault {
        Slow,          // the document, but the head after 2 s and the body in pieces, 1 s apart
        Garbage,       // bytes that are no HTTP at all, then close
        EndlessBody,   // a 200 head, the document, then blanks without end
        RedirectLoop,  // 302 to the document's own address, with a small page
        TlsHandshake,  // a TLS server on the plain port
    };

    // Every "%SITE%" in the document becomes the site's own address, so the
    // document can name pages of this site.
    ScriptedSite(EFault fault, std::string document);
    ~ScriptedSite();
    ScriptedSite(const ScriptedSite&) = delete;
    ScriptedSite& operator=(const ScriptedSite&) = delete;

    std::string DocumentUrl() const { return Url(kDocumentPath); }
    std::string Url(const std::string& path) const { return m_Server.Url(path); }
    int DocumentRequests() const { return m_nDocumentRequests.load(); }
    // Bytes of the endless body written before the client stopped reading.
    size_t BodyBytesSent() const { return m_nBodyBytes.load(); }

    static constexpr const char* kDocumentPath = "/auction2.json";
    // An endless body ends here at the latest, so a broken client cannot keep the test busy.
    static constexpr size_t kEndlessLimit = 64u << 20;

private:
    void Answer(int client);
    void AnswerDocument(int client);
    void SendEndless(int client);
    void AnswerWithTls(int client);

    const EFault m_Fault;
    std::string m_strDocument;
    std::atomic<int> m_nDocumentRequests{0};
    std::atomic<size_t> m_nBodyBytes{0};
    LoopbackTcpServer m_Server;  // last: its thread ends before the members above go
};
