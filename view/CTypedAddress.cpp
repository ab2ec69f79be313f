#include "view/CTypedAddress.h"

#include "app/CAddressPolicy.h"

namespace view {

namespace {

const char* const kSchemesWithoutAuthority[] = {"about", "data", "mailto", "javascript"};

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
    const std::string scheme = app::CAddressPolicy::SchemeOf(text);
    if (scheme.empty()) return false;
    for (const char* withoutAuthority : kSchemesWithoutAuthority) {
        if (scheme == withoutAuthority) return true;
    }
    return text.compare(scheme.size(), 3, "://") == 0;
}

}  // namespace view
