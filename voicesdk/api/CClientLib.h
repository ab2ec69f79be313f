#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ts3client.h"
#include "voicesdk/api/CConnectionHandler.h"

namespace voicesdk {

// The library's process-wide state behind the C interface: whether it is
// initialised, the program's callbacks, and the connection handlers by id.
//
// Threads: m_Mutex guards the map and is only held for lookups and changes,
// never while a handler is stopped or a callback runs; m_LifeMutex orders
// init and destroy against each other.
class CClientLib {
public:
    static CClientLib& Instance();

    // A second init without destroy fails with ERROR_undefined, as the original
    // library refuses it too.
    unsigned Init(const ClientUIFunctions* callbacks, int logTypes);
    // Stops and destroys every handler still alive.
    unsigned Destroy();

    // Handler ids count from 1 after every init, so the first handler is 1.
    unsigned Spawn(uint64& id);
    unsigned DestroyHandler(uint64 id);
    // The handler with that id, kept alive for the caller's use.
    unsigned Find(uint64 id, std::shared_ptr<CConnectionHandler>& handler) const;

private:
    std::mutex m_LifeMutex;
    mutable std::mutex m_Mutex;
    bool m_bInitialised = false;
    ClientUIFunctions m_Callbacks{};
    uint64 m_nNextId = 1;
    std::map<uint64, std::shared_ptr<CConnectionHandler>> m_Handlers;
};

}  // namespace voicesdk
