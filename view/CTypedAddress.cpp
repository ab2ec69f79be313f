#include "view/CTypedAddress.h"

#include <strings.h>

#include <cctype>

namespace view {

namespace {

const char* const kSchemesWithoutAuthority[] = {"about:", "data:", "mailto:", "javascript:"};

bool IsSchemeCharacter(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '+' || c == '-' || c == '.';
}

std::string Trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string CTypedAddress::Complete(const std::string& typed) {
    const std::string address = Trimmed(typed);
    if (address.empty() || HasScheme(address)) return address;
    return "http://" + address;
}

bool CTypedAddress::HasScheme(const std::string& text) {
    for (const char* scheme : kSchemesWithoutAuthority) {
        if (strncasecmp(text.c_str(), scheme, std::char_traits<char>::length(scheme)) == 0)
            return true;
    }
    const size_t separator = text.find("://");
    if (separator == std::string::npos || separator == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t at = 1; at < separator; ++at) {
        if (!IsSchemeCharacter(text[at])) return false;
    }
    return true;
}

}  // namespace view
