#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ts3client.h"

// Records what the library reports through its callbacks, per handler, so
// tests can wait for a status. One per process (the callbacks are plain C).
class SdkEvents {
public:
    struct STalk {
        uint64 handler;
        int status;
        anyID client;
        std::string nickname;
    };

    static SdkEvents& Instance();
    // The callback table pointing here.
    static ClientUIFunctions Callbacks();

    void Clear();
    // Waits until `handler` reported `status` (at most `timeout`); the error
    // number that came with it.
    std::optional<unsigned> WaitForStatus(uint64 handler, int status,
                                          std::chrono::milliseconds timeout);
    std::vector<std::pair<int, unsigned>> Statuses(uint64 handler);
    std::vector<STalk> Talks();

private:
    static void OnConnectStatus(uint64 handler, int status, unsigned error);
    static void OnTalkStatus(uint64 handler, int status, int whisper, anyID client);

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::pair<uint64, std::pair<int, unsigned>>> m_Statuses;
    std::vector<STalk> m_Talks;
};
