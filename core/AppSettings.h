#pragma once
#include <string>

namespace core {

// Keys of section "config" of the settings file config.ini: beside the
// executable, or the user's over the house-wide one where the program folder is
// read-only (ProgramPlaces.h). The program only reads them; a missing file or
// key gives the default.
namespace AppSettings {

std::string SettingsPath();      // the first settings file asked (the user's)
std::string RelayControlPath();  // <state folder>last/config.ini

std::string ConfigUrl();   // "ConfigURL", buffer of 280 bytes
bool MouseRightAllowed();  // "MouseRight" exactly "true"

// The three parts of the RSA key that unprotects the server document's fields.
std::string RsaModulus();         // "RsaN"
std::string RsaExponent();        // "RsaD", default "10001"
std::string RsaSecondExponent();  // "RsaE"

// "SpeakerToken": the access token that lets the auctioneer's installation
// speak on voice servers locked to it; empty (the default) for bidders. A
// secret: it is never logged. A token is used only from a settings file that
// group and others cannot read (mode & 044 clear): any other user could have
// read it there already.
struct SpeakerTokenSetting {
    std::string strToken;   // empty: none, or not used
    bool bTooOpen = false;  // the file holds a token and others may read it
    unsigned nMode = 0;     // the file's permission bits (with bTooOpen)
    std::string strPath;    // the settings file (with bTooOpen)
};
SpeakerTokenSetting ReadSpeakerToken();
// "ServerCertificates": the SHA-256 fingerprints of the certificates of the
// house's voice servers, comma-separated; the speaker token goes to those
// servers only. Empty (the default): to none. The voice library reads the
// list; one it cannot read trusts no server.
std::string ServerCertificates();

// The local start page: the address of start.htm beside the executable.
std::string LocalStartPage();

// Pages of the browser's home and search commands ("HomeURL", "SearchURL").
// An empty or missing "HomeURL" gives the local start page, and so does a
// page that is neither a web address nor the start page (CAddressPolicy).
std::string HomeUrl();
std::string SearchUrl();

extern const char* const kDefaultConfigUrl;

}  // namespace AppSettings

}  // namespace core
