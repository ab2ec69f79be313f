#pragma once
#include <string>

namespace platform {

// Text inside the program is UTF-8. This is the one conversion to code page
// 936 (GBK), used where bytes must leave the program in that encoding: the
// diagnostic log, and any stored file or peer that needs them. A byte that is
// not part of valid UTF-8, or a character that code page 936 lacks, becomes
// '?', so the conversion never fails or throws.
std::string Utf8ToCp936(const std::string& utf8);

// And back, where bytes come in that encoding: the program's settings file,
// whose texts are code page 936 as the program has always stored them.
std::string Cp936ToUtf8(const std::string& cp936);

}  // namespace platform
