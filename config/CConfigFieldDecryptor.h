#pragma once
#include <string>

#include "config/ServerConfig.h"
#include "crypto/CRsaCipher.h"

namespace config {

// Turns protected fields of the server document into clear text with one RSA
// key: the RSA transform, then Base64 decoding. Lives for one decryption run
// on the thread that made it.
class CConfigFieldDecryptor {
public:
    // n, d, e: hexadecimal key texts as kept in config.ini ("RsaN", "RsaD",
    // "RsaE"); d is the exponent applied to each field.
    CConfigFieldDecryptor(const std::string& n, const std::string& d, const std::string& e);

    // The SetKey code of the key (0 when it passed every check).
    int KeyCode() const { return m_nKeyCode; }

    // Sets clear to the field's clear value and returns true when the field
    // decoded. Otherwise returns false and clear holds the decoder's message
    // text, as the decoded text would have been taken without this check.
    bool DecryptField(const std::string& field, std::string& clear);

private:
    crypto::CRsaCipher m_Cipher;
    int m_nKeyCode;
};

// Replaces cfg.strPwd and then cfg.strVoiceAdmin by their clear values. A talk
// password that does not decode leaves its message text in strVoiceAdmin but
// sets cfg.bVoiceAdminValid to false, so that no one can talk by typing the
// message. Returns the number of fields that failed (0, 1 or 2).
int DecryptConfigFields(ServerConfig& cfg, const std::string& n, const std::string& d,
                        const std::string& e);

}  // namespace config
