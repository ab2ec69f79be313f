#pragma once
#include <string>

// The tests' reading of what the program writes in code page 936 (the
// diagnostic log): its text as UTF-8, for comparison with the tests' own
// literals.
std::string Cp936ToUtf8(const std::string& cp936);
