#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct x509_st X509;

namespace voicesdk {

// SHA-256 fingerprints of servers' certificates, by which an auction house
// names its own voice servers. Mumble servers present self-signed
// certificates, so a fingerprint the house wrote down is the one way to tell
// its server from another that answers at the same address.
//
// One form inside the library: 64 lowercase hexadecimal digits.
namespace CertificateFingerprint {

constexpr size_t kDigits = 64;

// The fingerprint as the library keeps it, from 64 hexadecimal digits in
// either case, with or without a colon between pairs (as `openssl x509
// -fingerprint -sha256` prints them); nothing for anything else.
std::optional<std::string> Parse(std::string_view text);

// A comma-separated list, blanks around entries allowed, empty entries
// skipped. False (with `error` naming the entry's position) when an entry is
// not a fingerprint; `fingerprints` then holds nothing.
bool ParseList(std::string_view text, std::vector<std::string>& fingerprints, std::string& error);

// The fingerprint of a certificate's DER encoding; empty when there is none.
std::string Of(X509* certificate);

}  // namespace CertificateFingerprint

}  // namespace voicesdk
