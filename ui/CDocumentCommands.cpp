#include "ui/CDocumentCommands.h"

#include <fstream>
#include <string>

#include "core/ProgramIds.h"
#include "ui/CChildFrame.h"
#include "ui/CMainFrame.h"
#include "ui/ModalDialogs.h"

namespace ui {

using namespace core::ProgramIds;
using view::CMyBrowserView;

CDocumentCommands::CDocumentCommands(CMainFrame& frame, std::function<void()> onPagesChanged)
    : m_Frame(frame), m_OnPagesChanged(std::move(onPagesChanged)) {}

CDocumentCommands::~CDocumentCommands() {
    if (m_pPageSetup) g_object_unref(m_pPageSetup);
}

GtkWidget* CDocumentCommands::Create() {
    m_pNotebook = gtk_notebook_new();
    gtk_notebook_set_show_border(GTK_NOTEBOOK(m_pNotebook), FALSE);
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(m_pNotebook), FALSE);
    // GTK emits switch-page before the new page is current, so the callback must put off its look
    // at ActiveChild, which would still return the old child here.
    g_signal_connect_swapped(
        m_pNotebook, "switch-page",
        G_CALLBACK(+[](CDocumentCommands* documents) { documents->m_OnPagesChanged(); }), this);
    return m_pNotebook;
}

// The count only grows, so default titles do not repeat: once Auction1 and Auction2 are closed,
// the next document is Auction3.
void CDocumentCommands::NewDocument() {
    ++m_nDocumentCount;
    auto child =
        std::make_unique<CChildFrame>(m_Frame, "Auction" + std::to_string(m_nDocumentCount));
    CChildFrame* created = child.get();
    m_Children.push_back(std::move(child));
    const int page =
        gtk_notebook_append_page(GTK_NOTEBOOK(m_pNotebook), created->Widget(), nullptr);
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(m_pNotebook), m_Children.size() > 1);
    // GTK switches only to a page whose widget is visible; the CChildFrame constructor has already
    // shown it.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(m_pNotebook), page);
    // Keys go to the page, as they went to the view on the desktop.
    gtk_widget_grab_focus(created->Widget());
    m_Frame.UpdateCaption();
    // Start-up comes last because it may end the process, and by now ActiveChild finds the new
    // child if the view asks for it.
    created->OnInitialUpdate();
}

// Null before Create, and when no page is left, where GTK reports page -1.
CChildFrame* CDocumentCommands::ActiveChild() const {
    if (!m_pNotebook) return nullptr;
    const int page = gtk_notebook_get_current_page(GTK_NOTEBOOK(m_pNotebook));
    if (page < 0) return nullptr;
    GtkWidget* widget = gtk_notebook_get_nth_page(GTK_NOTEBOOK(m_pNotebook), page);
    for (const auto& child : m_Children) {
        if (child->Widget() == widget) return child.get();
    }
    return nullptr;
}

CMyBrowserView* CDocumentCommands::ActiveView() const {
    CChildFrame* child = ActiveChild();
    return child ? &child->View() : nullptr;
}

void CDocumentCommands::CloseAllDocuments() {
    while (!m_Children.empty()) {
        // The child leaves m_Children before it is destroyed, so a caption update during its
        // shutdown cannot reach it through ActiveChild.
        std::unique_ptr<CChildFrame> child = std::move(m_Children.back());
        m_Children.pop_back();
        GtkWidget* page = child->Widget();
        const int index = gtk_notebook_page_num(GTK_NOTEBOOK(m_pNotebook), page);
        child.reset();  // the view stops its threads before its widget goes
        if (index >= 0) gtk_notebook_remove_page(GTK_NOTEBOOK(m_pNotebook), index);
    }
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(m_pNotebook), FALSE);
    m_Frame.UpdateCaption();
}

// Pages are appended without a label, which GTK would fill with a page number. Labels are set even
// while the tabs are hidden, so they are ready when a second document appears.
void CDocumentCommands::ShowCaptionsOnTabs() {
    for (const auto& child : m_Children) {
        gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(m_pNotebook), child->Widget(),
                                        child->Caption().c_str());
    }
}

// False lets the frame go on to its own About and Exit; the active view has already declined the
// command.
bool CDocumentCommands::OnCommand(int commandId) {
    switch (commandId) {
        case ID_FILE_NEW:
            NewDocument();
            return true;
        case ID_FILE_OPEN:
            OnFileOpen();
            return true;
        case ID_FILE_CLOSE:
            CloseAllDocuments();
            return true;
        case ID_FILE_SAVE:
        case ID_FILE_SAVE_AS:
            OnFileSaveAs();
            return true;
        case ID_FILE_PRINT_SETUP:
            OnFilePrintSetup();
            return true;
        default:
            return false;
    }
}

void CDocumentCommands::OnFileOpen() {
    GtkWidget* chooser =
        gtk_file_chooser_dialog_new("打开", m_Frame.Window(), GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
                                    GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
    const bool accepted = ModalDialogs::Run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(chooser);
    // The document holds nothing to load: opening one makes a further view.
    if (accepted) NewDocument();
}

void CDocumentCommands::OnFileSaveAs() {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        "另存为", m_Frame.Window(), GTK_FILE_CHOOSER_ACTION_SAVE, "取消", GTK_RESPONSE_CANCEL,
        "保存", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (ModalDialogs::Run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        // The document is empty, so its file is too.
        if (path) std::ofstream(path, std::ios::binary | std::ios::trunc);
        g_free(path);
    }
    gtk_widget_destroy(chooser);
}

void CDocumentCommands::OnFilePrintSetup() {
    GtkPageSetup* chosen = gtk_print_run_page_setup_dialog(m_Frame.Window(), m_pPageSetup, nullptr);
    // The dialog takes its starting values from the old set-up, so that is released only
    // afterwards. The result is a reference owned here, also after Cancel, when it carries the
    // same values.
    if (m_pPageSetup) g_object_unref(m_pPageSetup);
    m_pPageSetup = chosen;
}

}  // namespace ui
