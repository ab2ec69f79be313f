/*
 * Turns the two protected passwords of a server configuration into clear text in place. One
 * cipher, keyed once, serves both fields, and a failure in the first does not keep the second from
 * being tried.
 */
#include "config/CConfigFieldDecryptor.h"

#include "crypto/Base64Decode.h"

using crypto::Base64Decode;
using crypto::Base64DecodeChecked;
using crypto::Base64Status;
using crypto::CRsaCipher;

namespace config {

// m_Cipher must stay declared before m_nKeyCode, since SetKey runs on it here.
CConfigFieldDecryptor::CConfigFieldDecryptor(const std::string& n, const std::string& d,
                                             const std::string& e)
    : m_nKeyCode(m_Cipher.SetKey(n, d, e)) {}

// field and clear may be the same string, as below: Transform takes its input before clear is
// first written.
bool CConfigFieldDecryptor::DecryptField(const std::string& field, std::string& clear) {
    std::string base64;
    // A refused transform leaves base64 empty, and so decodes as "no Base64".
    const bool transformed = m_Cipher.Transform(field, base64) == CRsaCipher::kTransformOk;
    const bool decoded = Base64DecodeChecked(base64, clear) == Base64Status::kOk;
    if (!decoded) clear = Base64Decode(base64);
    return transformed && decoded;
}

int DecryptConfigFields(ServerConfig& cfg, const std::string& n, const std::string& d,
                        const std::string& e) {
    CConfigFieldDecryptor decryptor(n, d, e);
    int failed = 0;
    if (!decryptor.DecryptField(cfg.strPwd, cfg.strPwd)) ++failed;
    const bool talkPasswordOk = decryptor.DecryptField(cfg.strVoiceAdmin, cfg.strVoiceAdmin);
    cfg.bVoiceAdminValid = talkPasswordOk;
    if (!talkPasswordOk) ++failed;
    return failed;
}

}  // namespace config
