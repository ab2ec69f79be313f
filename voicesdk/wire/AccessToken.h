#pragma once
#include <cstddef>
#include <string>

namespace voicesdk {

// An access token as a Mumble server (murmur) keeps it: a client presents it
// when it logs in, and a rule for the group "#" + token applies to everyone
// who presented it. Murmur reads "!", "~", "#" and "$" at the start of a group
// name as markers, compares tokens without regard to letter case, and turns
// what is not UTF-8 into other characters, so only tokens of printable ASCII
// without those first characters are matched as they were written.
namespace AccessToken {

constexpr size_t kMaxLength = 128;

// Empty when the token can be stored and matched; otherwise a sentence for
// the user that says why not (it never repeats the token).
std::string Problem(const std::string& token);
// The rule group of the token's holders.
inline std::string GroupName(const std::string& token) { return "#" + token; }
inline bool IsGroupName(const std::string& group) { return group.size() > 1 && group[0] == '#'; }

}  // namespace AccessToken

}  // namespace voicesdk
