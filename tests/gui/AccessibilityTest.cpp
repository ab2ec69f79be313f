// The window as a screen reader reads it: through the accessibility tree on
// the test's private session bus, never through output printed for tests.
// Every text a person sees must be there, and a person's tools must be able
// to answer the dialogs.
#include <gtest/gtest.h>

#include <algorithm>

#include "GuiTestSupport.h"
#include "MurmurServer.h"

using namespace gui_test;

namespace {

constexpr int kStartMs = 30000;

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Xvfb.Start()) << "Xvfb did not start"; }
    XvfbServer m_Xvfb;
};

// A window of the program on the screen that shows a label with this text.
bool WaitForBoxWithText(pid_t pid, const std::string& windowName, const std::string& text) {
    return WaitUntil(
        [&] {
            const std::vector<SAccessible> tree = AccessibleTree(pid);
            bool inWindow = false;
            for (const SAccessible& node : tree) {
                if (node.depth == 1) inWindow = node.name == windowName && node.showing;
                if (inWindow && node.role == "label" && node.name == text) return true;
            }
            return false;
        },
        10000, 100);
}

}  // namespace

// The talking auctioneer's window read and driven from outside: the panes,
// the buttons with their words and states, the password dialog and the
// message box answered through the tree, and the status window's text.
TEST_F(AccessibilityTest, ATalkingRunIsReadAndAnsweredThroughTheTree) {
    MurmurServer murmur;
    ASSERT_TRUE(murmur.Start()) << murmur.Output();
    ProgramRun run({.voicePort = murmur.Port(), .voicePassword = murmur.Password()});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-url"}, ""));
    const pid_t pid = run.client.Pid();

    ASSERT_TRUE(WaitForPaneText(pid, 2, "OnLine(num：", kStartMs)) << DumpTree(AccessibleTree(pid));
    const std::vector<std::string> panes = StatusPaneTexts(pid);
    ASSERT_EQ(panes.size(), 3u);
    EXPECT_EQ(panes[0], "就绪");
    const std::optional<SAccessible> address = FindAccessible(pid, "text", "地址：");
    ASSERT_TRUE(address) << DumpTree(AccessibleTree(pid));
    EXPECT_EQ(address->text, run.site.LoginUrl());
    const std::vector<SAccessible> buttons = ToolbarButtons(pid);
    ASSERT_EQ(buttons.size(), 4u) << DumpTree(AccessibleTree(pid));
    EXPECT_EQ(buttons[0].name, "话筒");
    EXPECT_FALSE(buttons[0].checked);

    // The talk button, clicked where the tree says it is, asks for the password.
    ClickCentre(m_Xvfb.Display(), buttons[0]);
    ASSERT_TRUE(WaitUntil([&] { return TypeInto(pid, "Check", "talk-secret"); }, 10000, 100))
        << DumpTree(AccessibleTree(pid));
    ASSERT_TRUE(PressButton(pid, "Check", "OK"));
    ASSERT_TRUE(WaitForBoxWithText(pid, "Auction", "Start Talking!"))
        << DumpTree(AccessibleTree(pid));
    ASSERT_TRUE(PressButton(pid, "Auction", "确定"));
    EXPECT_TRUE(WaitForToggleButton(pid, 0, true, 5000));

    // The status window, filled once a second with the session's state as the supervision
    // last saw it: on two busy cores that was once a reconnect still under way ("reconnect",
    // "num：0") a moment after the start, so the window is read until it shows the session
    // online (within a second or two of the talk's start on an idle machine).
    auto status = [pid] { return WindowText(pid, "Auction Server List").value_or(""); };
    const std::string online = "ID(cur):0,server：127.0.0.1:" + std::to_string(murmur.Port()) +
                               ",status：online   ,num：1\nnum count：1\n";
    EXPECT_TRUE(WaitUntil([&] { return status() == online; }, 30000, 100))
        << status() << "\n"
        << DumpTree(AccessibleTree(pid));
}
