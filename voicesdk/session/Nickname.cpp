/*
 * Appends the start of a fingerprint to a nickname and takes it off again by its form alone,
 * without knowing the fingerprint.
 */
#include "voicesdk/session/Nickname.h"

namespace voicesdk {

namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string Nickname::OnServer(const std::string& nickname, const std::string& fingerprint) {
    return nickname + "-" + fingerprint.substr(0, kSuffixDigits);
}

std::string Nickname::ForProgram(const std::string& serverName) {
    const size_t suffixLength = kSuffixDigits + 1;
    // Stripping never leaves an empty name: "-12ab9f" has 7 characters and stays whole, while
    // "Bob-12ab9f" becomes "Bob".
    if (serverName.size() <= suffixLength) return serverName;
    const size_t dash = serverName.size() - suffixLength;
    if (serverName[dash] != '-') return serverName;
    for (size_t i = dash + 1; i < serverName.size(); ++i) {
        if (!IsLowerHex(serverName[i])) return serverName;
    }
    return serverName.substr(0, dash);
}

}  // namespace voicesdk
