#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// A TCP server on 127.0.0.1 for tests that need a real peer: it listens from
// construction on (so the port is known before anything is served), and
// Start() runs the accept loop on a thread of its own, which hands each client
// to the handler and closes it afterwards. Clients are served one after
// another. Stop() (or the destructor) ends the loop; an owner whose handler
// uses its own members calls Stop() first in its destructor.
class LoopbackTcpServer {
public:
    using Handler = std::function<void(int client)>;
    struct SOptions {
        uint16_t port = 0;  // 0: a free port the kernel picks
        int backlog = 16;
        bool reuseAddress = false;  // for a port a real server had just before
        // Accepts one client only and then closes the listening socket, which gives the
        // port back (another server may take it while that client is still served).
        bool oneClient = false;
    };

    explicit LoopbackTcpServer(SOptions options);
    LoopbackTcpServer() : LoopbackTcpServer(SOptions{}) {}
    ~LoopbackTcpServer();
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    void Start(Handler handler);
    void Stop();
    // 0 when the port could not be bound.
    uint16_t Port() const { return m_nPort; }
    // "http://127.0.0.1:<port>" and the path.
    std::string Url(const std::string& path) const;
    // True once Stop() began: handlers that loop or wait end then.
    bool Stopping() const { return m_bStop.load(); }

    // Reads a request head up to its blank line, for at most 5 s or until Stop().
    std::string ReadHead(int client) const;
    // Writes all bytes unless the peer goes or Stop() comes; true when all went.
    bool SendAll(int client, const std::string& bytes) const;

private:
    void Serve();

    SOptions m_Options;
    int m_nListenFd = -1;  // the accept thread's once started
    uint16_t m_nPort = 0;
    Handler m_Handler;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};
