/*
 * Turns certificate fingerprints into one comparable form, 64 lowercase hexadecimal digits. Parse
 * normalises a single written fingerprint, and ParseList applies it to each entry of a
 * comma-separated text. Of computes the same form from a certificate, so its result can be
 * compared directly with parsed entries as plain strings.
 */
#include "voicesdk/transport/CertificateFingerprint.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>

namespace voicesdk {

namespace CertificateFingerprint {

namespace {

constexpr size_t kBytes = kDigits / 2;
// 64 digits make 32 pairs with 31 colons between them, 95 characters in all.
constexpr size_t kWithColons = kDigits + kBytes - 1;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> Parse(std::string_view text) {
    text = Trimmed(text);
    // The length alone decides which form is expected, so a text with only some of its colons
    // fails.
    const bool colons = text.size() == kWithColons;
    if (!colons && text.size() != kDigits) return std::nullopt;
    std::string digits;
    digits.reserve(kDigits);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // With colons, each group takes three characters: in "AB:CD" index 2 is the colon, then 5,
        // 8 and so on.
        if (colons && i % 3 == 2) {
            if (c != ':') return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

bool ParseList(std::string_view text, std::vector<std::string>& fingerprints, std::string& error) {
    fingerprints.clear();
    size_t position = 0;
    for (size_t start = 0; start <= text.size();) {
        // Without a further comma this yields the text's end, so the last entry is still read and
        // `start` then moves past the end, which stops the loop.
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view entry = Trimmed(text.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) continue;
        // Empty entries are not numbered: in "x,,y" a bad y is reported as entry 2. A text with no
        // entries at all succeeds with an empty list.
        ++position;
        const std::optional<std::string> fingerprint = Parse(entry);
        if (!fingerprint) {
            error = "entry " + std::to_string(position) +
                    " is not a SHA-256 fingerprint (64 hexadecimal digits)";
            fingerprints.clear();
            return false;
        }
        fingerprints.push_back(*fingerprint);
    }
    return true;
}

std::string Of(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1 ||
        length != kBytes)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(kDigits);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xA5 becomes "a5".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace CertificateFingerprint

}  // namespace voicesdk
