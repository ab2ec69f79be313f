#pragma once
#include <string>

namespace core {

// Which addresses the program lets through. Pages, the server document and
// settings may name any scheme; the program itself only ever shows web pages
// (http, https) and its own start page, and hands only web pages to the
// user's browser, so that a page or a document cannot start a program through
// a file: address or a custom scheme's handler. Stateless; any thread.
class CAddressPolicy {
public:
    // The program's own start page (AppSettings::LocalStartPage).
    static std::string LocalStartPage();
    // The address's scheme as RFC 3986 spells it, in lower case; empty when the
    // address does not start with one.
    static std::string SchemeOf(const std::string& url);
    // True for an address whose scheme is http or https (in any letter case).
    static bool IsWebAddress(const std::string& url);
    // A page's new-window request: true when it may go to the user's browser;
    // otherwise the refusal is logged.
    static bool MayOpenInUserBrowser(const std::string& url);
    // An address the program navigates to from its configuration (the
    // document's login page, the home and search pages): the address itself
    // when it is a web address or the local start page, otherwise the local
    // start page, with a log line naming the refused address and its origin.
    static std::string PageToShow(const std::string& url, const char* origin);
    // A download the page asked for (a link, or a response the view cannot
    // show): always refused, with a log line.
    static void LogRefusedDownload(const std::string& url);

    static constexpr const char* kModule = "CAddressPolicy";
};

}  // namespace core
