/*
 * Generates a P-256 key with a self-signed certificate as PEM text, and turns such text back into
 * an object that owns both OpenSSL handles. CreateText keeps no object; its text goes through
 * FromText, which parses both blocks, computes the fingerprint and checks that key and certificate
 * match before it constructs anything. Until the constructor takes the raw pointers over, each
 * path frees them by hand.
 */
#include "voicesdk/transport/CIdentity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace voicesdk {

namespace {

// 20 years of 365 days make 630,720,000 seconds, which fits even a 32-bit long.
constexpr long kValiditySeconds = 20L * 365 * 24 * 3600;

struct SBioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, SBioFree>;

std::string BioToString(BIO* bio) {
    // The pointer refers to the BIO's own memory, so the bytes are copied out before the BIO is
    // freed.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// A random serial keeps the certificates of different identities apart.
bool SetRandomSerial(X509* cert) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    BIGNUM* serial = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool ok = serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
    BN_free(serial);
    return ok;
}

// The caller owns the result. Order matters in the chain below: the subject needs its common name
// before it is copied as issuer, and signing comes last because the signature covers the other
// fields. Version 2 means X.509 v3, since the field counts from zero; starting an hour back
// tolerates a peer whose clock is slow.
X509* MakeSelfSigned(EVP_PKEY* key) {
    X509* cert = X509_new();
    if (!cert) return nullptr;
    X509_NAME* name = X509_get_subject_name(cert);
    const auto* commonName = reinterpret_cast<const unsigned char*>("zelto voice client");
    const bool ok =
        X509_set_version(cert, 2) == 1 && SetRandomSerial(cert) &&
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds) != nullptr &&
        X509_set_pubkey(cert, key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, commonName, -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

// 20 digest bytes become 40 characters, 0xA7 giving "a7". An empty result makes FromText fail.
std::string HexSha1(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

std::optional<std::string> CIdentity::CreateText() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return std::nullopt;
    X509* cert = MakeSelfSigned(key);
    std::optional<std::string> text;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (cert && bio &&
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
        PEM_write_bio_X509(bio.get(), cert) == 1) {
        text = BioToString(bio.get());
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return text;
}

std::unique_ptr<CIdentity> CIdentity::FromText(const std::string& text) {
    // The limit also keeps the size within int for the casts below.
    if (text.empty() || text.size() > 64 * 1024) return nullptr;
    // Two readers over the same text: each skips the PEM blocks of the other kind.
    BioPtr keyBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    BioPtr certBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!keyBio || !certBio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
    X509* cert = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
    std::string fingerprint = cert ? HexSha1(cert) : std::string();
    if (!key || !cert || fingerprint.empty() || X509_check_private_key(cert, key) != 1) {
        EVP_PKEY_free(key);
        X509_free(cert);
        return nullptr;
    }
    return std::unique_ptr<CIdentity>(new CIdentity(key, cert, std::move(fingerprint)));
}

CIdentity::CIdentity(EVP_PKEY* key, X509* cert, std::string fingerprint)
    : m_pKey(key), m_pCert(cert), m_strFingerprint(std::move(fingerprint)) {}

CIdentity::~CIdentity() {
    X509_free(m_pCert);
    EVP_PKEY_free(m_pKey);
}

}  // namespace voicesdk
