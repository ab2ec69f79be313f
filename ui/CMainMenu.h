#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace ui {

// The main frame's menu bar, built from the program's menu table (menu 128):
// its items with their mnemonics and shown shortcuts, and the prompt each item
// puts into the message pane while it is highlighted. An activated item hands
// its command on; what the command does is the frame's business. UI thread only.
class CMainMenu {
public:
    struct SCallbacks {
        std::function<void(int command)> onCommand;
        // An item is highlighted (its prompt) or left (empty: the resting text returns).
        std::function<void(const std::string& prompt, bool entering)> onPrompt;
    };

    explicit CMainMenu(SCallbacks callbacks) : m_Callbacks(std::move(callbacks)) {}
    CMainMenu(const CMainMenu&) = delete;
    CMainMenu& operator=(const CMainMenu&) = delete;

    // Builds the bar; the frame packs and shows it.
    GtkWidget* Create();
    // Without "-menu" the bar goes at once.
    void Destroy();
    GtkWidget* Widget() const { return m_pMenuBar; }

private:
    GtkWidget* NewItem(int command, const char* caption, guint accelKey, const char* prompt);
    static void OnActivate(GtkWidget* item, gpointer self);
    static void OnSelect(GtkWidget* item, gpointer self);
    static void OnDeselect(GtkWidget* item, gpointer self);

    SCallbacks m_Callbacks;
    GtkWidget* m_pMenuBar = nullptr;
};

}  // namespace ui
