/*
 * Joins fixed markup with an address and a reason into one complete HTML page. Build sends both
 * texts through EscapeHtml first, because they come from outside and the address also lands inside
 * a quoted attribute. Nothing is kept between calls.
 */
#include "view/CErrorPageText.h"

namespace view {

std::string CErrorPageText::Build(const std::string& address, const std::string& reason) {
    // "?a=1&b=2" becomes "?a=1&amp;b=2", which the HTML parser turns back, so the link leads to
    // the original address. An unescaped double quote would end the attribute early.
    const std::string href = EscapeHtml(address);
    const std::string why = EscapeHtml(reason);
    // The retry link comes first, so that one Tab reaches it from the keyboard.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
           "<title>无法打开网页 - The page cannot be opened</title>"
           "<style>body{font-family:sans-serif;margin:3em;line-height:1.5}"
           "code{word-break:break-all}a{font-size:1.3em}</style></head><body>"
           "<h1>无法打开网页</h1>"
           "<p>地址：<code>" +
           href +
           "</code></p>"
           "<p>原因：" +
           why +
           "</p>"
           "<p><a id=\"retry\" href=\"" +
           href +
           "\">重新打开 (Retry)</a></p>"
           "<hr><h1 lang=\"en\">The page cannot be opened</h1>"
           "<p lang=\"en\">Address: <code>" +
           href +
           "</code></p>"
           "<p lang=\"en\">Reason: " +
           why +
           "</p>"
           "<p lang=\"en\">Check the network connection, then press the link above to try "
           "again.</p>"
           "</body></html>";
}

std::string CErrorPageText::EscapeHtml(const std::string& text) {
    std::string escaped;
    // A lower bound only: each replaced character grows to four to six bytes.
    escaped.reserve(text.size());
    // Going byte by byte suits UTF-8, whose multi-byte characters contain no ASCII bytes. One pass
    // also keeps the "&" of an inserted reference from being escaped again.
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace view
