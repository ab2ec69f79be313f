/*
 * Judges addresses by their scheme and logs the ones it refuses. SchemeOf does the parsing,
 * IsWebAddress builds on it, and the two checks for showing or opening a page build on that.
 */
#include "core/CAddressPolicy.h"

#include <cctype>

#include "core/AppSettings.h"
#include "core/WriteLog.h"
#include "platform/ExeFolder.h"

namespace core {

std::string CAddressPolicy::SchemeOf(const std::string& url) {
    std::string scheme;
    for (char c : url) {
        // The cctype functions need a non-negative value, which a plain char of a UTF-8 text may
        // not be.
        const unsigned char letter = static_cast<unsigned char>(c);
        if (c == ':') return scheme;
        const bool allowed =
            std::isalpha(letter) ||
            (!scheme.empty() && (std::isdigit(letter) || c == '+' || c == '-' || c == '.'));
        if (!allowed) return std::string();
        scheme += static_cast<char>(std::tolower(letter));
    }
    return std::string();
}

std::string CAddressPolicy::LocalStartPage() { return AppSettings::LocalStartPage(); }

bool CAddressPolicy::IsWebAddress(const std::string& url) {
    const std::string scheme = SchemeOf(url);
    return scheme == "http" || scheme == "https";
}

bool CAddressPolicy::MayOpenInUserBrowser(const std::string& url) {
    if (IsWebAddress(url)) return true;
    WriteLog(kModule, ("new window refused: " + url).c_str());
    return false;
}

std::string CAddressPolicy::PageToShow(const std::string& url, const char* origin) {
    const std::string startPage = LocalStartPage();
    // The start page must match exactly, letter case included.
    if (IsWebAddress(url) || url == startPage) return url;
    WriteLog(kModule, (std::string(origin) + " refused, start page instead: " + url).c_str());
    return startPage;
}

void CAddressPolicy::LogRefusedDownload(const std::string& url) {
    WriteLog(kModule, ("download refused: " + url).c_str());
}

}  // namespace core
