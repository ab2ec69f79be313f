#pragma once

namespace ui {

// The main frame's filter of input that reaches it or any window inside it,
// after the view has had its turn: no page refresh with F5, no Ctrl shortcuts
// for new, open, print and save, and the right mouse button only when the
// settings allow it. Knows no window system; key codes are the virtual key
// codes of the desktop the client came from (letters as upper case).
class CFrameInputFilter {
public:
    static constexpr unsigned kKeyF5 = 0x74;

    explicit CFrameInputFilter(bool bMouseRight) : m_bMouseRight(bMouseRight) {}

    // Key down; true swallows the key. Logs what it swallows.
    bool SwallowKeyDown(unsigned keyCode, bool ctrlDown) const;
    // Right button pressed or double-clicked; always logged, true swallows it.
    bool SwallowRightButtonDown() const;

    // The command the desktop's browser control ran for a key of its own, the
    // keys this filter is there to stop: F5 refresh (32774), Ctrl+N new
    // (57600), Ctrl+O open (57601), Ctrl+S save (57603), Ctrl+P print
    // (57607); 0 for any other key. What a key does when it is let through.
    static int BrowserKeyCommand(unsigned keyCode, bool ctrlDown);

private:
    bool m_bMouseRight;
};

}  // namespace ui
