/*
 * Checks a token against the length, character and first-character rules in turn and returns the
 * first objection as text, or an empty string when it passes.
 */
#include "voicesdk/wire/AccessToken.h"

namespace voicesdk {

namespace {
constexpr char kMarkers[] = "!~#$";
}  // namespace

std::string AccessToken::Problem(const std::string& token) {
    if (token.empty()) return "the token is empty";
    if (token.size() > kMaxLength)
        return "the token is longer than " + std::to_string(kMaxLength) + " characters";
    for (const char c : token) {
        // Bytes above 0x7F fail whether char is signed or not.
        if (c < '!' || c > '~')
            return "the token may hold only printable ASCII characters, without blanks";
    }
    if (std::string(kMarkers).find(token.front()) != std::string::npos)
        return "the token may not begin with !, ~, # or $";
    return std::string();
}

}  // namespace voicesdk
