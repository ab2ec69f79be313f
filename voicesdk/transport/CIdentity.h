#pragma once
#include <memory>
#include <optional>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace voicesdk {

// A client identity: a P-256 key and a self-signed certificate for it, which
// the client presents in the TLS handshake. Its text form is the PEM private
// key followed by the PEM certificate, so it can be stored and handed around
// as one string. Immutable once made; safe to share between threads.
class CIdentity {
public:
    // Makes a new key and certificate; nullopt when OpenSSL fails.
    static std::optional<std::string> CreateText();
    // Reads a text made by CreateText; nullptr when it is not a matching
    // key and certificate pair.
    static std::unique_ptr<CIdentity> FromText(const std::string& text);

    ~CIdentity();
    CIdentity(const CIdentity&) = delete;
    CIdentity& operator=(const CIdentity&) = delete;

    EVP_PKEY* Key() const { return m_pKey; }
    X509* Certificate() const { return m_pCert; }
    // Lower-case hex SHA-1 of the certificate, as Mumble servers name it.
    const std::string& Fingerprint() const { return m_strFingerprint; }

private:
    CIdentity(EVP_PKEY* key, X509* cert, std::string fingerprint);

    EVP_PKEY* m_pKey;
    X509* m_pCert;
    std::string m_strFingerprint;
};

}  // namespace voicesdk
