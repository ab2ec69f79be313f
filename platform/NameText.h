#pragma once
#include <string>

namespace platform {

// Helpers for the names and values of the INI and .reg files (and other
// typed text), which are narrow code page 936 text.

// Without leading and trailing blanks, tabs and line ends.
std::string TrimBlanks(const std::string& text);

// ASCII letters lowered, never the trail byte of a double-byte character, so
// two different Chinese names never compare equal.
std::string FoldNameCase(const std::string& text);

}  // namespace platform
