#pragma once
#include <string>

namespace voicesdk {

// A Mumble server refuses a name already in use and, from the same address,
// drops the older user of that name instead. Every connection therefore gets
// a name of its own on the server: the nickname the program gave, "-", and
// the first six hex digits of the new identity's fingerprint. Towards the
// program the suffix is taken off again.
namespace Nickname {

constexpr size_t kSuffixDigits = 6;

std::string OnServer(const std::string& nickname, const std::string& fingerprint);
// `serverName` without a suffix of the form above; other names unchanged.
std::string ForProgram(const std::string& serverName);

}  // namespace Nickname

}  // namespace voicesdk
