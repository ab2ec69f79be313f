/*
 * Checks how certificate fingerprints are read from text, singly and as comma-separated lists, and
 * how one is computed from a certificate. Parsing is held to a single normal form, 64 lower-case
 * hex digits without colons, whatever accepted spelling came in. The computed value is compared
 * with a SHA-256 worked out here directly through OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "voicesdk/transport/CertificateFingerprint.h"

using namespace voicesdk;

namespace {

const std::string kLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Puts a colon before every pair but the first: "0123ab" becomes "01:23:ab".
std::string WithColons(const std::string& digits) {
    std::string text;
    for (size_t i = 0; i < digits.size(); i += 2) text += (i ? ":" : "") + digits.substr(i, 2);
    return text;
}

}  // namespace

TEST(CertificateFingerprint, TakesHexDigitsInEitherCaseWithOrWithoutColons) {
    struct Case {
        std::string text;
        bool ok;
    };
    std::string upper = kLower;
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Both replace cases keep the length of 95: "01:23" turns into "01-23" in one and "0::23" in
    // the other, so a check of length alone would not refuse them.
    const std::vector<Case> cases = {
        {kLower, true},
        {upper, true},
        {WithColons(upper), true},
        {"  " + kLower + "\t", true},
        {kLower.substr(1), false},        // 63 digits
        {kLower + "0", false},            // 65 digits
        {kLower.substr(1) + "g", false},  // not hexadecimal
        {WithColons(kLower).replace(2, 1, "-"), false},
        {WithColons(kLower).replace(1, 1, ":"), false},  // a colon in the wrong place
        {"", false},
    };
    for (const Case& c : cases) {
        const auto parsed = CertificateFingerprint::Parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok && parsed) {
            EXPECT_EQ(*parsed, kLower) << c.text;
        }
    }
}

TEST(CertificateFingerprint, ListSkipsEmptyEntriesAndRefusesABadOneWhole) {
    std::vector<std::string> list;
    std::string error;
    const std::string other(64, 'f');
    ASSERT_TRUE(CertificateFingerprint::ParseList(" " + kLower + " ,, " + WithColons(other) + ",",
                                                  list, error));
    EXPECT_EQ(list, (std::vector<std::string>{kLower, other}));

    // The list still holds two entries here, so this also shows that old results are cleared.
    ASSERT_TRUE(CertificateFingerprint::ParseList("", list, error));
    EXPECT_TRUE(list.empty());

    // The first entry is valid, yet must not stay in the list; the error counts entries from 1.
    EXPECT_FALSE(CertificateFingerprint::ParseList(kLower + ",abc", list, error));
    EXPECT_TRUE(list.empty());
    EXPECT_NE(error.find("entry 2"), std::string::npos) << error;
}

TEST(CertificateFingerprint, IsTheSha256OfTheCertificatesDerEncoding) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    ASSERT_TRUE(key && certificate);
    ASSERT_EQ(X509_set_pubkey(certificate.get(), key.get()), 1);
    ASSERT_GT(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, and the caller must free it with
    // OPENSSL_free.
    const int length = i2d_X509(certificate.get(), &der);
    ASSERT_GT(length, 0);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    ASSERT_EQ(EVP_Digest(der, length, digest, &digestLength, EVP_sha256(), nullptr), 1);
    OPENSSL_free(der);
    // Two digits and the terminating zero.
    char hex[3];
    std::string expected;
    for (unsigned int i = 0; i < digestLength; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        expected += hex;
    }
    EXPECT_EQ(CertificateFingerprint::Of(certificate.get()), expected);
    EXPECT_EQ(CertificateFingerprint::Of(nullptr), "");
}
