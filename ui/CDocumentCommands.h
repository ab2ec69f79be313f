#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace view {
class CMyBrowserView;
}  // namespace view

namespace ui {

class CChildFrame;
class CMainFrame;

// The main frame's documents and their commands: the document windows (one
// visible at a time, tabs once there are several) and New, Open, Close, Save,
// Save As and Print Setup. A document holds nothing to load or save, so Open
// makes a further view and Save writes an empty file. UI thread only.
class CDocumentCommands {
public:
    // onPagesChanged: the frame's captions need a new look (the page or the
    // documents changed).
    CDocumentCommands(CMainFrame& frame, std::function<void()> onPagesChanged);
    ~CDocumentCommands();
    CDocumentCommands(const CDocumentCommands&) = delete;
    CDocumentCommands& operator=(const CDocumentCommands&) = delete;

    // The notebook of the document windows; the frame packs and shows it.
    GtkWidget* Create();

    // A further document with its child frame and view; runs the view's start-up.
    void NewDocument();
    // Closes every document; each view stops its threads before its widget goes.
    void CloseAllDocuments();
    CChildFrame* ActiveChild() const;
    view::CMyBrowserView* ActiveView() const;
    // With several views each page's tab carries its child caption.
    void ShowCaptionsOnTabs();

    // True when the command is one of the documents'.
    bool OnCommand(int commandId);

private:
    void OnFileOpen();
    void OnFileSaveAs();
    void OnFilePrintSetup();

    CMainFrame& m_Frame;
    std::function<void()> m_OnPagesChanged;
    GtkWidget* m_pNotebook = nullptr;
    std::vector<std::unique_ptr<CChildFrame>> m_Children;
    int m_nDocumentCount = 0;
    GtkPageSetup* m_pPageSetup = nullptr;
};

}  // namespace ui
