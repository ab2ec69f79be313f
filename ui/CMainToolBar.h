#pragma once
#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>

namespace ui {

// The toolbar of four large picture buttons (150 x 50): talk (check button),
// sound output (check button), sound test and exit. Pictures come from three
// colour strips, one each for the normal, the hot (pointer over the button)
// and the disabled look, cut into pictures with the transparent colour of
// each strip's first stored pixel. UI thread only.
//
// The bar has no gripper and stays at the top of the frame: GTK 3 has no
// docking toolbars. Its only detachable container (GtkHandleBox, deprecated
// since GTK 3.4 and gone in GTK 4) tears a bar off into a floating window but
// cannot dock it on another side of the frame, and a docking layer of our own
// would be much code for four fixed buttons.
class CMainToolBar {
public:
    // TB_SETIMAGELIST, TB_SETHOTIMAGELIST, TB_SETDISABLEDIMAGELIST.
    enum : unsigned {
        kSetImageList = 0x430,
        kSetHotImageList = 0x434,
        kSetDisabledImageList = 0x436
    };
    enum { kButtonCount = 4, kButtonWidth = 150, kButtonHeight = 50 };

    struct SCallbacks {
        std::function<void(int commandId)> onCommand;
        // Prompt for the status bar's message pane; empty text when the pointer leaves.
        std::function<void(const std::string& prompt, bool entering)> onPrompt;
    };

    CMainToolBar() = default;
    ~CMainToolBar();
    CMainToolBar(const CMainToolBar&) = delete;
    CMainToolBar& operator=(const CMainToolBar&) = delete;

    // Creates the bar and its buttons (toolbar resource 128); false on failure.
    bool CreateEx(SCallbacks callbacks);
    GtkWidget* Widget() const { return m_pBar; }

    // Resource ids 134, 135, 136; 0 for the hot or disabled id skips that list.
    bool LoadColorImages(int buttonWidth, int normalId, int hotId, int disabledId);
    bool SetImageListFromBitmap(unsigned message, int bitmapId, int buttonWidth);

    void SetButtonStyleCheck(int index);
    // 1 checked, 0 unchecked; the button stays enabled and no command is sent.
    void SetButtonState(int index, int state);

    static int CommandOf(int index);
    static std::string BitmapPath(int bitmapId);

private:
    struct SButton {
        GtkWidget* widget = nullptr;
        GtkWidget* image = nullptr;
        GtkWidget* label = nullptr;
        bool bCheck = false;
        bool bHot = false;
    };
    using PictureList = std::array<GdkPixbuf*, kButtonCount>;

    void MakeButton(int index);
    void ShowPicture(int index);
    void OnClicked(int index);
    static void ReleaseList(PictureList& list);

    static void ClickedThunk(GtkWidget* widget, gpointer self);
    static gboolean CrossingThunk(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
    static void SensitivityThunk(GtkWidget* widget, GtkStateFlags previous, gpointer self);

    GtkWidget* m_pBar = nullptr;
    SCallbacks m_Callbacks;
    std::array<SButton, kButtonCount> m_Buttons{};
    PictureList m_Normal{}, m_Hot{}, m_Disabled{};
    // Set while the frame changes a check button's state, which GTK reports as a click.
    bool m_bSettingState = false;
};

}  // namespace ui
