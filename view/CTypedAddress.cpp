#include "view/CTypedAddress.h"

#include "core/CAddressPolicy.h"
#include "platform/NameText.h"

namespace view {

namespace {

const char* const kSchemesWithoutAuthority[] = {"about", "data", "mailto", "javascript"};

}  // namespace

std::string CTypedAddress::Complete(const std::string& typed) {
    const std::string address = platform::TrimBlanks(typed);
    if (address.empty() || HasScheme(address)) return address;
    return "http://" + address;
}

bool CTypedAddress::HasScheme(const std::string& text) {
    const std::string scheme = core::CAddressPolicy::SchemeOf(text);
    if (scheme.empty()) return false;
    for (const char* withoutAuthority : kSchemesWithoutAuthority) {
        if (scheme == withoutAuthority) return true;
    }
    return text.compare(scheme.size(), 3, "://") == 0;
}

}  // namespace view
