#include "ui/CMainMenu.h"

#include <gdk/gdkkeysyms.h>

#include <vector>

#include "core/ProgramIds.h"

namespace ui {

namespace {

using namespace core::ProgramIds;

struct MenuItem {
    int nCommand;         // 0: separator
    const char* caption;  // "&" marks the mnemonic
    guint accelKey;
    // The command string: the message pane's prompt, then after "\n" the
    // tooltip part, which a menu does not show.
    const char* prompt;
};

struct Menu {
    const char* caption;
    std::vector<MenuItem> items;
};

// Menu 128.
const std::vector<Menu>& MenuResource() {
    static const std::vector<Menu> menus = {
        {"文件(&F)",
         {{ID_FILE_NEW, "新建(&N)", GDK_KEY_n, "建立新文档\n新建"},
          {ID_FILE_OPEN, "打开(&O)...", GDK_KEY_o, "打开一个现有文档\n打开"},
          {ID_FILE_SAVE, "保存(&S)", GDK_KEY_s, "保存活动文档\n保存"},
          {ID_FILE_CLOSE, "关闭(&C)", 0, "关闭活动文档\n关闭"},
          {ID_FILE_SAVE_AS, "另存为(&A)...", 0, "用新名称保存活动文档\n另存为"},
          {0, nullptr, 0, nullptr},
          {ID_FILE_PRINT, "打印(&P)...", GDK_KEY_p, "打印活动文档\n打印"},
          {ID_FILE_PRINT_SETUP, "打印设置(&R)...", 0, "改变打印机及打印选项\n打印设置"},
          {0, nullptr, 0, nullptr},
          {ID_FILE_MRU_FILE1, "最近文件", 0, "打开该文档"},
          {0, nullptr, 0, nullptr},
          {ID_APP_EXIT, "退出(&X)", 0, "退出应用程序；提示保存文档\n退出"}}},
        {"查看(&V)",
         {{ID_VIEW_FORWARD, "前进(&F)", 0, "到前一个网页\n前进"},
          {ID_VIEW_BACK, "后退(&B)", 0, "到后一个网页\n后退"},
          {0, nullptr, 0, nullptr},
          {ID_VIEW_STOP, "停止(&S)", 0, "停止\n停止"},
          {ID_VIEW_REFRESH, "刷新(&U)", 0, "刷新\n刷新"},
          {0, nullptr, 0, nullptr},
          {ID_VIEW_HOME, "主页(&H)", 0, "回到主页\n主页"},
          {ID_VIEW_SEARCH, "搜索(&R)", 0, "搜索\n搜索"}}},
        {"帮助(&H)",
         {{ID_HELP_SHOW, "显示帮助(&H)...", 0, "打开帮助页面"},
          {ID_APP_ABOUT, "关于 ZELTO(&A)...", 0, "显示程序信息，版本号和版权\n关于"}}},
    };
    return menus;
}

// The part of a command string that the message pane shows.
std::string PanePrompt(const char* commandString) {
    const std::string text = commandString ? commandString : "";
    return text.substr(0, text.find('\n'));
}

// GTK marks mnemonics with "_" where the resources use "&".
std::string MnemonicCaption(const char* caption) {
    std::string text = caption;
    for (char& c : text) {
        if (c == '&') c = '_';
    }
    return text;
}

}  // namespace

GtkWidget* CMainMenu::Create() {
    m_pMenuBar = gtk_menu_bar_new();
    for (const Menu& menu : MenuResource()) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(MnemonicCaption(menu.caption).c_str());
        GtkWidget* submenu = gtk_menu_new();
        for (const MenuItem& item : menu.items) {
            GtkWidget* entry = item.nCommand == 0 ? gtk_separator_menu_item_new()
                                                  : NewItem(item.nCommand, item.caption,
                                                            item.accelKey, item.prompt);
            gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_pMenuBar), top);
    }
    return m_pMenuBar;
}

void CMainMenu::Destroy() {
    if (m_pMenuBar) gtk_widget_destroy(m_pMenuBar);
    m_pMenuBar = nullptr;
}

// While an item is highlighted the message pane shows its prompt; the resting
// text comes back when the highlight leaves it (also when the menu closes).
GtkWidget* CMainMenu::NewItem(int command, const char* caption, guint accelKey,
                              const char* prompt) {
    GtkWidget* entry = gtk_menu_item_new_with_mnemonic(MnemonicCaption(caption).c_str());
    if (accelKey) {
        // Shown as in the resources; the keys themselves are swallowed by the key filter.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelKey, GDK_CONTROL_MASK);
    }
    // No recent file: the placeholder looks disabled but, as on the desktop,
    // can still be highlighted to show its prompt.
    if (command == ID_FILE_MRU_FILE1)
        gtk_widget_set_sensitive(gtk_bin_get_child(GTK_BIN(entry)), FALSE);
    g_object_set_data(G_OBJECT(entry), "zelto-command", GINT_TO_POINTER(command));
    g_object_set_data_full(G_OBJECT(entry), "zelto-prompt", g_strdup(PanePrompt(prompt).c_str()),
                           g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(OnActivate), this);
    g_signal_connect(entry, "select", G_CALLBACK(OnSelect), this);
    g_signal_connect(entry, "deselect", G_CALLBACK(OnDeselect), this);
    return entry;
}

void CMainMenu::OnActivate(GtkWidget* item, gpointer self) {
    const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "zelto-command"));
    static_cast<CMainMenu*>(self)->m_Callbacks.onCommand(command);
}

void CMainMenu::OnSelect(GtkWidget* item, gpointer self) {
    const char* prompt =
        static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zelto-prompt"));
    static_cast<CMainMenu*>(self)->m_Callbacks.onPrompt(prompt, true);
}

void CMainMenu::OnDeselect(GtkWidget*, gpointer self) {
    static_cast<CMainMenu*>(self)->m_Callbacks.onPrompt(std::string(), false);
}

}  // namespace ui
