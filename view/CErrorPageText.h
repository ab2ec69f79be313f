#pragma once
#include <string>

namespace view {

// The local page the browser shows in place of a page that could not be
// loaded: what failed and why, in Chinese and English, with a link that loads
// the address again. Texts in and out are UTF-8; no GTK.
class CErrorPageText {
public:
    // `address`: the address that failed; `reason`: the network layer's words.
    static std::string Build(const std::string& address, const std::string& reason);

    // The text with &, <, >, " and ' written as character references.
    static std::string EscapeHtml(const std::string& text);
};

}  // namespace view
