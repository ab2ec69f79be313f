#pragma once
#include <string>
#include <string_view>

namespace crypto {

// Decoder for standard Base64 (RFC 4648 section 4) without line structure.
// Pure functions: any thread may call them.

enum class Base64Status {
    kOk,
    kCipherTextError,  // length not a multiple of 4, or a bad character before the last group
    kNotBase64,        // a bad character in the last group, or empty input
};

extern const char* const kBase64CipherTextError;  // "Base64 cipher text error!"
extern const char* const kNotBase64CipherText;    // "Not base64 ciphertext!"

// Decodes into decoded (bytes up to the first zero byte) and says whether the
// input was Base64. decoded is left empty on failure.
Base64Status Base64DecodeChecked(std::string_view input, std::string& decoded);

// The decoded bytes up to the first zero byte or, when the input is not
// Base64, the matching message text in its place.
std::string Base64Decode(std::string_view input);

}  // namespace crypto
