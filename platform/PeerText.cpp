#include "platform/PeerText.h"

#include <cstdio>

namespace platform {

namespace PeerText {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, with its code point in
// `code`; 0 when the bytes there are no such sequence.
size_t DecodeAt(std::string_view text, size_t at, char32_t& code) {
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byteAt(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned next = byteAt(at + i);
        if ((next & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool IsControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

std::string Escape(char32_t code) {
    switch (code) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    char text[12];
    if (code < 0x80) {
        std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(code));
    } else {
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(code));
    }
    return text;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    char32_t code = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = DecodeAt(bytes, at, code);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string ForLog(std::string_view text, size_t maxBytes) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        char32_t code = 0;
        const size_t length = DecodeAt(text, at, code);
        std::string_view piece = text.substr(at, length);
        std::string replaced;
        if (length == 0) {
            replaced = "?";
        } else if (IsControl(code)) {
            replaced = Escape(code);
        }
        if (!replaced.empty()) piece = replaced;
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
        at += length == 0 ? 1 : length;
    }
    if (at < text.size()) out += "[... " + std::to_string(text.size() - at) + " bytes cut]";
    return out;
}

}  // namespace PeerText

}  // namespace platform
