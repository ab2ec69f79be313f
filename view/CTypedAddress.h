#pragma once
#include <string>

namespace view {

// An address as typed into the address bar, made loadable: without a scheme
// ("example.com/lot", "127.0.0.1:8960/") it gets "http://" in front, as a
// desktop browser does. UTF-8 text; no GTK.
class CTypedAddress {
public:
    static std::string Complete(const std::string& typed);

    // True when the text starts with "<scheme>://" or with a scheme that
    // takes no authority part ("about:", "data:", "mailto:", "javascript:").
    static bool HasScheme(const std::string& text);
};

}  // namespace view
