/*
 * Keeps a table of live connection handlers and hands them out as shared pointers. Init opens the
 * table, Spawn fills it, Find looks handlers up for calls, and DestroyHandler or Destroy takes
 * them out and then stops them. Removal comes before stopping, so a lookup made meanwhile gets an
 * error code instead of a handler being shut down.
 */
#include "voicesdk/api/CClientLib.h"

#include <vector>

#include "voicesdk/session/LibLog.h"

namespace voicesdk {

CClientLib& CClientLib::Instance() {
    static CClientLib instance;
    return instance;
}

unsigned CClientLib::Init(const ClientUIFunctions* callbacks, int logTypes) {
    // Held for all of Destroy too, so a new init waits until the old handlers have stopped; it is
    // taken before m_Mutex in both.
    std::lock_guard<std::mutex> life(m_LifeMutex);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bInitialised) return ERROR_undefined;
    m_Callbacks = callbacks ? *callbacks : ClientUIFunctions{};
    LibLog::Configure(logTypes, m_Callbacks.onUserLoggingMessageEvent);
    m_nNextId = 1;
    m_bInitialised = true;
    return ERROR_ok;
}

unsigned CClientLib::Destroy() {
    std::lock_guard<std::mutex> life(m_LifeMutex);
    std::map<uint64, std::shared_ptr<CConnectionHandler>> handlers;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bInitialised) return ERROR_clientlibrary_not_initialised;
        m_bInitialised = false;
        handlers.swap(m_Handlers);
    }
    // Stopped outside the lock: a callback running meanwhile may still call in.
    for (auto& [id, handler] : handlers) handler->Shutdown();
    // A caller that still holds a pointer from Find keeps its handler object alive beyond this,
    // though already shut down.
    handlers.clear();
    LibLog::Configure(0, nullptr);
    return ERROR_ok;
}

unsigned CClientLib::Spawn(uint64& id) {
    ClientUIFunctions callbacks;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bInitialised) return ERROR_clientlibrary_not_initialised;
        callbacks = m_Callbacks;
        // Ids are not reused before the next init: after 1 and 2, destroying 1 still makes the
        // next one 3.
        id = m_nNextId++;
    }
    // Built outside the lock: the engine starts its threads.
    auto handler = std::make_shared<CConnectionHandler>(id, callbacks);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Destroy may have run during the construction. On this return the lock is released before the
    // handler is destroyed, because it was declared later.
    if (!m_bInitialised) return ERROR_clientlibrary_not_initialised;
    m_Handlers[id] = std::move(handler);
    return ERROR_ok;
}

unsigned CClientLib::DestroyHandler(uint64 id) {
    std::shared_ptr<CConnectionHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bInitialised) return ERROR_clientlibrary_not_initialised;
        const auto found = m_Handlers.find(id);
        if (found == m_Handlers.end()) return ERROR_invalid_serverconnectionhandlerid;
        handler = std::move(found->second);
        m_Handlers.erase(found);
    }
    handler->Shutdown();
    return ERROR_ok;
}

unsigned CClientLib::Find(uint64 id, std::shared_ptr<CConnectionHandler>& handler) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_bInitialised) return ERROR_clientlibrary_not_initialised;
    const auto found = m_Handlers.find(id);
    if (found == m_Handlers.end()) return ERROR_invalid_serverconnectionhandlerid;
    handler = found->second;
    return ERROR_ok;
}

}  // namespace voicesdk
