#pragma once

#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/model/LiveQuery.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "desktop/ui/window/PageContext.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace quilo::ui {

class MainWindowState;
class Sidebar;

// The main window's content once onboarding is complete: the sidebar of tabs
// with live row counts beside the page of the selected tab, under a banner
// while the store failed its launch check. The selected tab lives in the
// coordinator's state; the sidebar writes it, the page follows it.
//
// The footer button under the sidebar offers feedback, or the available
// update once one is known (setUpdateAvailable); choosing it emits
// feedbackRequested or updateRequested for whoever presents those. While the
// view is shown, every activation of the application emits becameActive
// (where the update check hooks in).
//
// Object names: "mainWindow", "sidebar" (see Sidebar), "sidebar.footer",
// "mainWindow.storeBanner", "mainWindow.page" (the pane holding the page).
class MainWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 600;
    static constexpr int kMinimumHeight = 500;
    static constexpr int kSidebarMinimumWidth = 180;
    static constexpr int kPageMinimumSize = 400;

    MainWindowView(MainWindowState& state, ModelContext& context, platform::Preferences& preferences,
                   PageFactories pages, LibraryClock clock, QWidget* parent = nullptr);

    void setUpdateAvailable(bool available);
    bool updateAvailable() const { return m_updateAvailable; }
    // The page now shown (null only while being replaced).
    QWidget* currentPage() const { return m_page; }
    // Gives the keyboard to the sidebar, where the window starts: at once in
    // an active window, else once the window is activated.
    void focusSidebar();

Q_SIGNALS:
    void feedbackRequested();
    void updateRequested();
    void becameActive();

private:
    void updateCounts();
    void showPage();
    void updateFooter();

    MainWindowState& m_state;
    ModelContext& m_context;
    platform::Preferences& m_preferences;
    PageFactories m_pages;
    LibraryClock m_clock;

    RecordingIndex& m_recordings;
    NoteIndex& m_notes;
    LiveQuery<Rule> m_rules;
    LiveQuery<Correction> m_corrections;
    LiveQuery<Snippet> m_snippets;
    LiveQuery<AppSettings> m_settings;

    Sidebar* m_sidebar = nullptr;
    QPushButton* m_footer = nullptr;
    QWidget* m_banner = nullptr;
    QVBoxLayout* m_pageLayout = nullptr;
    QPointer<QWidget> m_page;
    bool m_updateAvailable = false;
};

}  // namespace quilo::ui
