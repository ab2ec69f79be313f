// Arbitrary key settings and protected field texts: no hang, no overflow, and a
// talk password that did not decode never counts as valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/CConfigFieldDecryptor.h"
#include "crypto/Base64Decode.h"
#include "crypto/CRsaCipher.h"

using namespace config;
using namespace crypto;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// The talk password's own decoding, step by step: the RSA transform with the
// key, then checked Base64. True and the clear text when both steps pass.
bool DecodesOnItsOwn(const std::string& n, const std::string& d, const std::string& e,
                     const std::string& field, std::string& clear) {
    CRsaCipher cipher;
    cipher.SetKey(n, d, e);
    std::string base64;
    if (cipher.Transform(field, base64) != CRsaCipher::kTransformOk) return false;
    return Base64DecodeChecked(base64, clear) == Base64Status::kOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Input layout: N, D, E, pwd, voiceadmin separated by '|'.
    std::string parts[5];
    size_t part = 0;
    for (size_t i = 0; i < size && part < 5; ++i) {
        if (data[i] == '|') {
            ++part;
        } else {
            parts[part] += static_cast<char>(data[i]);
        }
    }
    ServerConfig config;
    config.strPwd = parts[3];
    config.strVoiceAdmin = parts[4];
    const int failed = DecryptConfigFields(config, parts[0], parts[1], parts[2]);
    Require(failed >= 0 && failed <= 2);

    std::string clear;
    const bool decodes = DecodesOnItsOwn(parts[0], parts[1], parts[2], parts[4], clear);
    Require(config.bVoiceAdminValid == decodes);
    if (decodes) Require(config.strVoiceAdmin == clear);
    if (!config.bVoiceAdminValid) Require(failed >= 1);
    return 0;
}
