/*
 * Turns Base64 text into bytes, four characters at a time. Every group before the last must
 * consist of alphabet symbols, while the last one also admits '=', so the place of a bad character
 * decides which failure is reported. Bytes gather in a local buffer and reach the caller only
 * after the last group has passed. The plain form puts a message text in place of a failure.
 */
#include "crypto/Base64Decode.h"

#include <array>

namespace crypto {

const char* const kBase64CipherTextError = "Base64 cipher text error!";
const char* const kNotBase64CipherText = "Not base64 ciphertext!";

namespace {
constexpr int kInvalid = -1;
constexpr int kPad = 64;  // '=' has the value 64 and contributes zero bits

int SymbolValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return kInvalid;
}

struct Group {
    std::array<int, 4> s{};
};

// Reads one group; '=' is admitted only when allowPad (the last group).
bool ReadGroup(std::string_view four, bool allowPad, Group& group) {
    for (size_t i = 0; i < 4; ++i) {
        int v = SymbolValue(four[i]);
        if (v == kInvalid && allowPad && four[i] == '=') v = kPad;
        if (v == kInvalid) return false;
        group.s[i] = v;
    }
    return true;
}

void AppendBytes(const Group& g, size_t count, std::string& out) {
    // The group "TWFu" has the values 19, 22, 5 and 46, which give 76 + 1 = 77, 96 + 1 = 97 and 64
    // + 46 = 110, the bytes of "Man". The remainders cut off bits that already went into the byte
    // before.
    const unsigned char b[3] = {
        static_cast<unsigned char>((g.s[0] * 4) % 256 + (g.s[1] / 16) % 4),
        static_cast<unsigned char>((g.s[1] * 16) % 256 + (g.s[2] / 4) % 16),
        static_cast<unsigned char>((g.s[2] * 64) % 256 + g.s[3]),
    };
    out.append(reinterpret_cast<const char*>(b), count);
}

size_t LastGroupByteCount(std::string_view last) {
    // "TQ==" carries one byte and "TWE=" two.
    if (last[2] == '=') return 1;
    if (last[3] == '=') return 2;
    return 3;
}
}  // namespace

Base64Status Base64DecodeChecked(std::string_view input, std::string& decoded) {
    decoded.clear();
    if (input.size() % 4 != 0) return Base64Status::kCipherTextError;
    // Zero is a multiple of 4, so empty input passes the length test and must stop here, before
    // size() - 4 wraps around.
    if (input.empty()) return Base64Status::kNotBase64;
    std::string bytes;
    bytes.reserve(input.size() / 4 * 3);
    Group group;
    const size_t lastStart = input.size() - 4;
    for (size_t pos = 0; pos < lastStart; pos += 4) {
        if (!ReadGroup(input.substr(pos, 4), false, group)) return Base64Status::kCipherTextError;
        AppendBytes(group, 3, bytes);
    }
    const std::string_view last = input.substr(lastStart, 4);
    if (!ReadGroup(last, true, group)) return Base64Status::kNotBase64;
    AppendBytes(group, LastGroupByteCount(last), bytes);
    decoded.assign(bytes.c_str());  // handed back as text: up to the first zero byte
    return Base64Status::kOk;
}

std::string Base64Decode(std::string_view input) {
    std::string decoded;
    switch (Base64DecodeChecked(input, decoded)) {
        case Base64Status::kOk:
            return decoded;
        case Base64Status::kCipherTextError:
            return kBase64CipherTextError;
        case Base64Status::kNotBase64:
            break;
    }
    return kNotBase64CipherText;
}

}  // namespace crypto
