#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace voicesdk {

// Version and Authenticate, framed: how a connection logs in, for the voice
// session and for an administrative connection alike. The access tokens go
// with the login only to a server the caller trusts with them.
std::vector<uint8_t> LoginFrames(const std::string& username, const std::string& password,
                                 const std::vector<std::string>& tokens);

}  // namespace voicesdk
