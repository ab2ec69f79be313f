#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "ui/CFrameInputFilter.h"

namespace ui {

class CChildFrame;

// The main frame's filter of keys and the right mouse button: every event of
// the process passes here before GTK dispatches it (gdk_event_handler_set),
// like the message loop's pre-translation of the desktop the client came
// from. An event meant for the frame's window or a window inside it reaches
// the active view first (clipboard keys), then CFrameInputFilter; what the
// page's own keys would run is handed to the frame as a command. Installed
// while the object lives, removed with it. UI thread only.
class CFrameKeyFilter {
public:
    struct SFrame {
        GtkWidget* pWindow;
        std::function<CChildFrame*()> activeChild;
        std::function<void(int command)> onCommand;
    };

    CFrameKeyFilter(SFrame frame, bool mouseRightAllowed);
    ~CFrameKeyFilter();
    CFrameKeyFilter(const CFrameKeyFilter&) = delete;
    CFrameKeyFilter& operator=(const CFrameKeyFilter&) = delete;

    // True when the event is swallowed.
    bool PreTranslateMessage(GdkEvent* event);

private:
    bool PreTranslateKey(const GdkEventKey& key);
    static void EventFilterThunk(GdkEvent* event, gpointer self);

    SFrame m_Frame;
    CFrameInputFilter m_InputFilter;
};

}  // namespace ui
