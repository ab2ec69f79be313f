#include "ui/CMainToolBar.h"

#include "core/ProgramIds.h"
#include "platform/ExeFolder.h"
#include "ui/CBitmapStrip.h"

namespace ui {

namespace ProgramIds = core::ProgramIds;

namespace {

// A row's position is the button index, which also selects the entry in m_Buttons and in the three
// picture lists.
struct ButtonResource {
    int nCommand;
    const char* prompt;         // empty: the command has no string
    const char* fallbackLabel;  // shown only when a strip is missing
};

// Toolbar resource 128: four buttons, no separators, in this order.
constexpr ButtonResource kButtons[CMainToolBar::kButtonCount] = {
    {ProgramIds::ID_TALK_TOGGLE, "话筒声音控制", "话筒"},
    {ProgramIds::ID_PLAYBACK_TOGGLE, "播放声音控制", "播放"},
    {ProgramIds::ID_SOUND_TEST, "", "声音测试"},
    {ProgramIds::ID_EXIT, "退出", "退出"},
};

}  // namespace

// Drops the lists' own references only; a GtkImage holds its own reference to the picture it
// shows.
CMainToolBar::~CMainToolBar() {
    ReleaseList(m_Normal);
    ReleaseList(m_Hot);
    ReleaseList(m_Disabled);
}

// Nulling each slot lets the list be filled again and makes ShowPicture fall back when a new strip
// has fewer pictures.
void CMainToolBar::ReleaseList(PictureList& list) {
    for (GdkPixbuf*& picture : list) {
        if (picture) g_object_unref(picture);
        picture = nullptr;
    }
}

// An index outside 0 to 3 gives 0, which is no button's command.
int CMainToolBar::CommandOf(int index) {
    return index >= 0 && index < kButtonCount ? kButtons[index].nCommand : 0;
}

std::string CMainToolBar::BitmapPath(int bitmapId) {
    const char* name = bitmapId == 134   ? "toolbar_normal.bmp"
                       : bitmapId == 135 ? "toolbar_hot.bmp"
                       : bitmapId == 136 ? "toolbar_disabled.bmp"
                                         : nullptr;
    // Id 135 gives "res/toolbar_hot.bmp" below the program's folder; an unknown id gives an empty
    // path.
    return name ? platform::GetExeFolder() + "res/" + name : std::string();
}

bool CMainToolBar::CreateEx(SCallbacks callbacks) {
    m_Callbacks = std::move(callbacks);
    m_pBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_set_name(m_pBar, "zelto-toolbar");
    gtk_container_set_border_width(GTK_CONTAINER(m_pBar), 2);
    // A screen reader finds the buttons as the tool bar's own: a plain box reads
    // as a panel like any other.
    AtkObject* bar = gtk_widget_get_accessible(m_pBar);
    atk_object_set_role(bar, ATK_ROLE_TOOL_BAR);
    atk_object_set_name(bar, "工具栏");
    for (int index = 0; index < kButtonCount; ++index) MakeButton(index);
    return true;
}

void CMainToolBar::MakeButton(int index) {
    SButton& button = m_Buttons[index];
    // Buttons 0 and 1 become check buttons through SetButtonStyleCheck; all
    // are toggle widgets so that the style can change without rebuilding.
    button.widget = gtk_toggle_button_new();
    // Read out as a push button until SetButtonStyleCheck makes it a check button.
    atk_object_set_role(gtk_widget_get_accessible(button.widget), ATK_ROLE_PUSH_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(button.widget), GTK_RELIEF_NONE);
    // A click with the mouse leaves the keyboard focus where it was.
    gtk_widget_set_focus_on_click(button.widget, FALSE);
    // Requests 158 x 58, which leaves 8 spare pixels each way around a 150 x 50 picture.
    gtk_widget_set_size_request(button.widget, kButtonWidth + 8, kButtonHeight + 8);
    // The word is shown only while a button has no picture, so the bar stays
    // usable when a strip is missing.
    GtkWidget* face = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    button.image = gtk_image_new();
    button.label = gtk_label_new(kButtons[index].fallbackLabel);
    // Keeps a gtk_widget_show_all on the window from revealing the word next to a picture;
    // ShowPicture shows and hides it explicitly.
    gtk_widget_set_no_show_all(button.label, TRUE);
    gtk_box_pack_start(GTK_BOX(face), button.image, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(face), button.label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(button.widget), face);
    // The handlers get the bar as their user pointer, so the widget itself has to carry its index.
    g_object_set_data(G_OBJECT(button.widget), "zelto-index", GINT_TO_POINTER(index));
    g_signal_connect(button.widget, "clicked", G_CALLBACK(ClickedThunk), this);
    g_signal_connect(button.widget, "enter-notify-event", G_CALLBACK(CrossingThunk), this);
    g_signal_connect(button.widget, "leave-notify-event", G_CALLBACK(CrossingThunk), this);
    g_signal_connect(button.widget, "state-flags-changed", G_CALLBACK(SensitivityThunk), this);
    gtk_box_pack_start(GTK_BOX(m_pBar), button.widget, FALSE, FALSE, 0);
    // No strip is loaded during CreateEx, so this first call shows the word.
    ShowPicture(index);
}

// Stops at the first strip that fails; lists filled before that keep their new pictures.
bool CMainToolBar::LoadColorImages(int buttonWidth, int normalId, int hotId, int disabledId) {
    if (!SetImageListFromBitmap(kSetImageList, normalId, buttonWidth)) return false;
    if (hotId != 0 && !SetImageListFromBitmap(kSetHotImageList, hotId, buttonWidth)) return false;
    if (disabledId != 0 &&
        !SetImageListFromBitmap(kSetDisabledImageList, disabledId, buttonWidth)) {
        return false;
    }
    return true;
}

bool CMainToolBar::SetImageListFromBitmap(unsigned message, int bitmapId, int buttonWidth) {
    PictureList* target = message == kSetImageList           ? &m_Normal
                          : message == kSetHotImageList      ? &m_Hot
                          : message == kSetDisabledImageList ? &m_Disabled
                                                             : nullptr;
    if (!target) return false;
    auto strip = CBitmapStrip::FromFile(BitmapPath(bitmapId));
    // Checked before the old list is released, so a failed load leaves the previous pictures in
    // place.
    if (!strip || strip->PictureCount(buttonWidth) == 0) return false;
    ReleaseList(*target);
    auto pictures = strip->Cut(buttonWidth);
    // Bounded by both sizes: of six pictures the first four are used, while two pictures leave
    // slots 2 and 3 null.
    for (size_t i = 0; i < pictures.size() && i < target->size(); ++i) {
        const auto& picture = pictures[i];
        // g_bytes_new copies the pixels and the pixbuf takes its own reference to that copy, so
        // the picture outlives both `pictures` and the unref below. The row stride is four bytes
        // per pixel, 600 for a width of 150.
        GBytes* bytes = g_bytes_new(picture.rgba.data(), picture.rgba.size());
        (*target)[i] = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture.nWidth,
                                                 picture.nHeight, picture.nWidth * 4);
        g_bytes_unref(bytes);
    }
    for (int index = 0; index < kButtonCount; ++index) ShowPicture(index);
    return true;
}

// Disabled wins over hot, and a missing special picture falls back to the normal one. A disabled
// button under the pointer thus shows its disabled picture or else the normal one, never the hot
// one.
void CMainToolBar::ShowPicture(int index) {
    SButton& button = m_Buttons[index];
    const bool disabled = !gtk_widget_is_sensitive(button.widget);
    GdkPixbuf* picture = m_Normal[index];
    if (disabled && m_Disabled[index]) picture = m_Disabled[index];
    if (!disabled && button.bHot && m_Hot[index]) picture = m_Hot[index];
    if (picture) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(button.image), picture);
        gtk_widget_set_size_request(button.image, kButtonWidth, kButtonHeight);
        gtk_widget_hide(button.label);
    } else {
        gtk_image_clear(GTK_IMAGE(button.image));
        // -1 lifts the fixed 150 x 50 request, so the empty image does not crowd out the word.
        gtk_widget_set_size_request(button.image, -1, -1);
        gtk_widget_show(button.label);
    }
}

// Changes only the spoken role and how OnClicked treats the button; the widget is a toggle
// already.
void CMainToolBar::SetButtonStyleCheck(int index) {
    if (index < 0 || index >= kButtonCount) return;
    m_Buttons[index].bCheck = true;
    atk_object_set_role(gtk_widget_get_accessible(m_Buttons[index].widget), ATK_ROLE_TOGGLE_BUTTON);
}

void CMainToolBar::SetButtonState(int index, int state) {
    if (index < 0 || index >= kButtonCount) return;
    SButton& button = m_Buttons[index];
    // gtk_toggle_button_set_active emits "clicked" before it returns if the state changes. The
    // flag makes OnClicked drop that signal, so no command goes out and it can be cleared right
    // after.
    m_bSettingState = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button.widget), state == 1);
    m_bSettingState = false;
    // If the button was disabled, this raises "state-flags-changed", and SensitivityThunk redraws
    // it.
    gtk_widget_set_sensitive(button.widget, TRUE);
}

void CMainToolBar::OnClicked(int index) {
    if (m_bSettingState) return;
    SButton& button = m_Buttons[index];
    // GTK flips the toggle before this handler runs, so a pressed push button is already active
    // here. A check button keeps the flipped state.
    if (!button.bCheck && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button.widget))) {
        // A push button springs back at once.
        m_bSettingState = true;
        // Re-enters OnClicked through the signal; the test at its top ends that inner call, so the
        // command is sent once.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button.widget), FALSE);
        m_bSettingState = false;
    }
    if (m_Callbacks.onCommand) m_Callbacks.onCommand(kButtons[index].nCommand);
}

void CMainToolBar::ClickedThunk(GtkWidget* widget, gpointer self) {
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "zelto-index"));
    static_cast<CMainToolBar*>(self)->OnClicked(index);
}

gboolean CMainToolBar::CrossingThunk(GtkWidget* widget, GdkEventCrossing* event, gpointer self) {
    auto* bar = static_cast<CMainToolBar*>(self);
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "zelto-index"));
    const bool entering = event->type == GDK_ENTER_NOTIFY;
    bar->m_Buttons[index].bHot = entering;
    bar->ShowPicture(index);
    // The prompt is passed on leaving as well, so the receiver has to go by `entering`. The sound
    // test button passes an empty prompt.
    if (bar->m_Callbacks.onPrompt) bar->m_Callbacks.onPrompt(kButtons[index].prompt, entering);
    // FALSE lets GTK handle the crossing too, which its own highlight depends on.
    return FALSE;
}

// Runs for any change of state flags, such as hover or press, not just for sensitivity; a redraw
// with nothing new gives the same picture.
void CMainToolBar::SensitivityThunk(GtkWidget* widget, GtkStateFlags, gpointer self) {
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "zelto-index"));
    static_cast<CMainToolBar*>(self)->ShowPicture(index);
}

}  // namespace ui
