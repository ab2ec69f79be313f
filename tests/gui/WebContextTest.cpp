// The web views' context and settings, on a private X server: the program's
// views share a context of their own, never WebKit's default one, so that the
// sandbox and the settings stay with them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include "GuiTestSupport.h"
#include "view/CBrowserWidget.h"
#include "view/CWebContext.h"

using gui_test::XvfbServer;
using view::CBrowserWidget;
using view::CWebContext;

namespace {

class WebContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Xvfb.Start());
        setenv("DISPLAY", m_Xvfb.Display().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    static WebKitWebView* WebViewOf(const CBrowserWidget& widget) {
        return WEBKIT_WEB_VIEW(widget.Widget());
    }

    XvfbServer m_Xvfb;
};

TEST_F(WebContextTest, ViewsShareTheProgramsOwnSandboxedContextAndSettings) {
    CBrowserWidget first({});
    CBrowserWidget second({});
    WebKitWebContext* context = webkit_web_view_get_context(WebViewOf(first));

    EXPECT_EQ(context, CWebContext::Get());
    EXPECT_NE(context, webkit_web_context_get_default());
    EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(context));
    EXPECT_EQ(webkit_web_view_get_context(WebViewOf(second)), context);
    EXPECT_EQ(webkit_web_view_get_settings(WebViewOf(first)), CWebContext::Settings());
    EXPECT_EQ(webkit_web_view_get_settings(WebViewOf(second)), CWebContext::Settings());
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(CWebContext::Settings()));
}

}  // namespace
