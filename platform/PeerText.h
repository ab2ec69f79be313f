#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Text that a peer sends (a voice server's reasons, a site's document) is the
// peer's to choose, byte for byte. These functions decide what of it the
// program trusts as UTF-8 and what of it reaches standard error or the log.
// Free of state, callable from any thread.
namespace PeerText {

// What of a peer's text ForLog keeps at most, before its mark of a cut.
constexpr size_t kMaxLoggedBytes = 256;

// True when the bytes are well-formed UTF-8: no stray or missing continuation
// byte, no overlong form, no surrogate, nothing above U+10FFFF.
bool IsUtf8(std::string_view bytes);

// The text as one harmless piece of a log line: control characters (C0, DEL,
// C1, the line and paragraph separators U+2028 and U+2029) become visible
// escapes such as "\n", "\x1B" or "\u2028", a byte that is not UTF-8 becomes
// '?', and what follows the first maxBytes bytes of the result is dropped at a
// character's boundary and replaced by "[... N bytes cut]", N counting the
// dropped bytes of the text. The result never holds a line break.
std::string ForLog(std::string_view text, size_t maxBytes = kMaxLoggedBytes);

}  // namespace PeerText

}  // namespace platform
