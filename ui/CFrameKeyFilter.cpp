#include "ui/CFrameKeyFilter.h"

#include <gdk/gdkkeysyms.h>

#include "ui/CChildFrame.h"
#include "view/CMyBrowserView.h"

namespace ui {

namespace {

// The desktop's virtual key code of a key: letters upper case, F5 as 0x74.
unsigned VirtualKeyOf(guint keyval) {
    if (keyval == GDK_KEY_F5) return CFrameInputFilter::kKeyF5;
    guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) return upper;
    return 0;
}

}  // namespace

CFrameKeyFilter::CFrameKeyFilter(SFrame frame, bool mouseRightAllowed)
    : m_Frame(std::move(frame)), m_InputFilter(mouseRightAllowed) {
    gdk_event_handler_set(EventFilterThunk, this, nullptr);
}

CFrameKeyFilter::~CFrameKeyFilter() {
    gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                          nullptr);
}

bool CFrameKeyFilter::PreTranslateMessage(GdkEvent* event) {
    GtkWidget* target = gtk_get_event_widget(event);
    GtkWidget* window = m_Frame.pWindow;
    if (!target || !window || gtk_widget_get_toplevel(target) != window) return false;
    if (event->type == GDK_KEY_PRESS) return PreTranslateKey(event->key);
    if ((event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) &&
        event->button.button == GDK_BUTTON_SECONDARY) {
        return m_InputFilter.SwallowRightButtonDown();
    }
    return false;
}

bool CFrameKeyFilter::PreTranslateKey(const GdkEventKey& event) {
    const unsigned key = VirtualKeyOf(event.keyval);
    const bool ctrl = (event.state & GDK_CONTROL_MASK) != 0;
    if (key == 0) return false;
    // Keys for the page reach the view first (clipboard keys), then the frame;
    // keys for the address bar only reach the frame.
    CChildFrame* child = m_Frame.activeChild();
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(m_Frame.pWindow));
    const bool forPage =
        child && focus &&
        (focus == child->Widget() || gtk_widget_is_ancestor(focus, child->Widget()));
    if (forPage && child->View().PreTranslateKeyDown(key, ctrl)) return true;
    if (m_InputFilter.SwallowKeyDown(key, ctrl)) return true;
    // The page's own keys, as the desktop's browser control had them.
    const int command = forPage ? CFrameInputFilter::BrowserKeyCommand(key, ctrl) : 0;
    if (command == 0) return false;
    m_Frame.onCommand(command);
    return true;
}

void CFrameKeyFilter::EventFilterThunk(GdkEvent* event, gpointer self) {
    if (static_cast<CFrameKeyFilter*>(self)->PreTranslateMessage(event)) return;
    gtk_main_do_event(event);
}

}  // namespace ui
