#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "MurmurServer.h"
#include "SdkEvents.h"
#include "ts3client.h"

// A test that uses the library against a real server: the library is set up
// with SdkEvents' callbacks before each case and torn down after it.
class SdkFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // The library's log types for the case: the console when ZELTO_TEST_LIBLOG is set, else none.
    virtual int LogTypes() const;
    void TearDown() override;

    // Spawns a handler and starts connecting it as "client" with a new
    // identity; 0 when a step failed.
    uint64 Connect(uint16_t port, const std::string& password);
    uint64 Connect(const MurmurServer& server) { return Connect(server.Port(), server.Password()); }
    // The same with an access token and the server certificates it may go to
    // (ts3client_setAccessToken, ts3client_setServerCertificates); the list
    // is set as given, so a malformed one leaves the handler trusting none.
    uint64 ConnectWithToken(uint16_t port, const std::string& password, const std::string& token,
                            const std::string& certificates);
    bool WaitEstablished(uint64 handler, std::chrono::seconds timeout = std::chrono::seconds(15));
    // Clients online, or -1 when the library refuses the query.
    int ClientsOnline(uint64 handler);
    // Polls until the count is `expected` (bounded); the last count seen.
    int WaitForCount(uint64 handler, int expected,
                     std::chrono::seconds timeout = std::chrono::seconds(10));
    std::string Nickname(uint64 handler, anyID client);
};
