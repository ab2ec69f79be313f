/*
 * Checks two functions that turn strings into strings: the error page is searched for the parts
 * that matter, so its layout may change freely, while a completed address is compared as a whole.
 */
#include <gtest/gtest.h>

#include "view/CErrorPageText.h"
#include "view/CTypedAddress.h"

using namespace view;

// The texts the browser widget builds without GTK: the error page and the
// completion of a typed address.
namespace {

TEST(ErrorPageText, NamesTheAddressAndReasonInBothLanguagesWithARetryLink) {
    const std::string page = CErrorPageText::Build("http://127.0.0.1:1/a?x=1&y=2", "连接被拒绝");
    // The ampersand of the address must appear as &amp; in both the link and the visible text; a
    // browser turns it back when the link is followed.
    for (const char* part :
         {"无法打开网页", "The page cannot be opened", "原因：连接被拒绝", "Reason: 连接被拒绝",
          "<a id=\"retry\" href=\"http://127.0.0.1:1/a?x=1&amp;y=2\">",
          "地址：<code>http://127.0.0.1:1/a?x=1&amp;y=2</code>"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
}

// Neither the address nor the reason can add markup or leave the attribute.
TEST(ErrorPageText, EscapesMarkup) {
    const std::string page = CErrorPageText::Build("http://h/\"><script>x()</script>'", "<b>&</b>");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("href=\"http://h/&quot;&gt;&lt;script&gt;x()&lt;/script&gt;&#39;\""),
              std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;&amp;&lt;/b&gt;"), std::string::npos);
}

TEST(TypedAddress, CompletesAnAddressWithoutScheme) {
    const struct {
        const char* typed;
        const char* loaded;
    } cases[] = {
        {"example.com/lot.htm", "http://example.com/lot.htm"},
        {"127.0.0.1:8960/login.htm", "http://127.0.0.1:8960/login.htm"},
        {"localhost:8960", "http://localhost:8960"},
        {"  example.com  ", "http://example.com"},
        {"http://example.com/", "http://example.com/"},
        {"HTTPS://example.com/", "HTTPS://example.com/"},
        {"file:///tmp/start.htm", "file:///tmp/start.htm"},
        {"about:blank", "about:blank"},
        {"example.com/?next=http://other/", "http://example.com/?next=http://other/"},
        {"://example.com", "http://://example.com"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CTypedAddress::Complete(c.typed), c.loaded) << c.typed;
}

}  // namespace
