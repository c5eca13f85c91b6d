/*
 * Lays out the main window as a sidebar beside one page and keeps both in step with stored data
 * and the window state. A chosen tab does not swap the page directly: the sidebar's signal writes
 * the tab to the state, whose change signal runs showPage, so a tab switched from elsewhere takes
 * the same path. Live queries and library indexes all lead to updateCounts, which rebuilds the
 * sidebar's counts as a whole. Update and feedback requests leave as signals for others to
 * present.
 */
#include "desktop/ui/window/MainWindowView.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/window/MainWindowState.h"
#include "desktop/ui/window/Sidebar.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
// A row across the detail column while the store failed its launch check; it
// cannot be dismissed.
class StoreIssueBanner : public QWidget {
public:
    explicit StoreIssueBanner(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("mainWindow.storeBanner"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        auto* icon = new Decoration(this);
        icon->setPixmap(shippedIcon(QStringLiteral("exclamationmark.triangle.fill"), ColorRole::yellow)
                            .pixmap(QSize(14, 14), devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        QLabel* text = makeTextLabel("store_issue_banner", TextStyle::caption);
        text->setWordWrap(true);
        row->addWidget(text, 1, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), roleColor(ColorRole::red, 0.10));
    }
};

// Takes rows of any type with an isEnabled member; the cast narrows the iterator difference type
// to the int used for counts.
template <typename T>
int enabledCount(const QList<T>& rows)
{
    return int(std::count_if(rows.begin(), rows.end(), [](const T& r) { return r.isEnabled; }));
}
}  // namespace

// The state, context and preferences are kept by reference and handed on to each page, so they
// must outlive the view.
MainWindowView::MainWindowView(MainWindowState& state, ModelContext& context, platform::Preferences& preferences,
                               PageFactories pages, LibraryClock clock, QWidget* parent)
    : QWidget(parent), m_state(state), m_context(context), m_preferences(preferences), m_pages(std::move(pages)),
      m_clock(std::move(clock)), m_recordings(RecordingIndex::of(context)), m_notes(NoteIndex::of(context)),
      m_rules(context), m_corrections(context), m_snippets(context), m_settings(context)
{
    setObjectName(QStringLiteral("mainWindow"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }")
                                .arg(roleColor(ColorRole::separator).name(QColor::HexArgb)));

    auto* sidebarColumn = new QWidget(splitter);
    sidebarColumn->setObjectName(QStringLiteral("mainWindow.sidebarColumn"));
    sidebarColumn->setMinimumWidth(kSidebarMinimumWidth);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(0, 8, 0, 0);
    sidebarLayout->setSpacing(0);
    m_sidebar = new Sidebar(sidebarColumn);
    sidebarLayout->addWidget(m_sidebar, 1);
    sidebarLayout->addWidget(makeDivider());
    m_footer = new QPushButton(sidebarColumn);
    m_footer->setObjectName(QStringLiteral("sidebar.footer"));
    m_footer->setFlat(true);
    m_footer->setCursor(Qt::PointingHandCursor);
    m_footer->setFont(textFont(TextStyle::body));
    m_footer->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 12px 16px; border: none; }"));
    m_footer->setIconSize(QSize(16, 16));
    sidebarLayout->addWidget(m_footer);

    auto* detailColumn = new QWidget(splitter);
    detailColumn->setObjectName(QStringLiteral("mainWindow.page"));
    detailColumn->setMinimumSize(kPageMinimumSize, kPageMinimumSize);
    detailColumn->setAutoFillBackground(true);
    QPalette detailPalette = detailColumn->palette();
    detailPalette.setColor(QPalette::Window, roleColor(ColorRole::controlBackground, detailPalette));
    detailColumn->setPalette(detailPalette);
    auto* detailLayout = new QVBoxLayout(detailColumn);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    m_banner = new StoreIssueBanner(detailColumn);
    detailLayout->addWidget(m_banner);
    m_pageLayout = new QVBoxLayout;
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->addLayout(m_pageLayout, 1);

    splitter->addWidget(sidebarColumn);
    splitter->addWidget(detailColumn);
    // With stretch 0 against 1, width gained by resizing goes to the page: a sidebar at 220 stays
    // at 220 when the window grows by 100.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 860});

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // The queries are different template instances, so the list has to name their common base; a
    // plain braced list would not deduce one type.
    for (LiveQueryBase* query :
         std::initializer_list<LiveQueryBase*>{&m_rules, &m_corrections, &m_snippets, &m_settings})
        connect(query, &LiveQueryBase::resultsChanged, this, &MainWindowView::updateCounts);
    for (LibraryIndexBase* index : std::initializer_list<LibraryIndexBase*>{&m_recordings, &m_notes})
        connect(index, &LibraryIndexBase::changed, this, &MainWindowView::updateCounts);
    // The connections report later changes only, so the first counts are pulled here.
    updateCounts();

    m_banner->setVisible(!m_state.storeHealthy());
    connect(&m_state, &MainWindowState::storeHealthyChanged, this,
            [this] { m_banner->setVisible(!m_state.storeHealthy()); });

    connect(m_sidebar, &Sidebar::tabChosen, this, [this](MainWindowTab tab) { m_state.setMainWindowTab(tab); });
    connect(&m_state, &MainWindowState::mainWindowTabChanged, this, &MainWindowView::showPage);
    showPage();

    updateFooter();
    // One connection serves both modes: the flag is read at the click, so updateFooter has only
    // the button's look to change.
    connect(m_footer, &QPushButton::clicked, this, [this] {
        if (m_updateAvailable)
            Q_EMIT updateRequested();
        else
            Q_EMIT feedbackRequested();
    });

    // An activation that comes while the view is hidden is skipped, not made up for when the view
    // is shown later.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
        if (appState == Qt::ApplicationActive && isVisible()) Q_EMIT becameActive();
    });
}

void MainWindowView::setUpdateAvailable(bool available)
{
    if (std::exchange(m_updateAvailable, available) != available) updateFooter();
}

// The focus event this causes lets the sidebar make the shown tab its current row.
void MainWindowView::focusSidebar() { m_sidebar->setFocus(Qt::OtherFocusReason); }

// The same button switches back and forth, so both branches set text, icon and colour; leaving one
// out would keep the look of the other mode.
void MainWindowView::updateFooter()
{
    if (m_updateAvailable) {
        m_footer->setText(uiText("update_available"));
        m_footer->setIcon(shippedIcon(QStringLiteral("arrow.down.app"), ColorRole::blue));
        setTextColorRole(m_footer, ColorRole::blue);
    } else {
        m_footer->setText(uiText("send_feedback"));
        m_footer->setIcon(shippedIcon(QStringLiteral("envelope")));
        setTextColorRole(m_footer, ColorRole::primary);
    }
}

// Totals and enabled counts go separately because the sidebar uses them for different marks: 5
// rules with 2 enabled give a badge of 5 and a green dot.
void MainWindowView::updateCounts()
{
    SidebarCounts counts;
    counts.recordings = int(m_recordings.rows().size());
    counts.notes = int(m_notes.rows().size());
    counts.rules = int(m_rules.results().size());
    counts.enabledRules = enabledCount(m_rules.results());
    counts.corrections = int(m_corrections.results().size());
    counts.enabledCorrections = enabledCount(m_corrections.results());
    counts.snippets = int(m_snippets.results().size());
    counts.enabledSnippets = enabledCount(m_snippets.results());
    // Without a settings row snippets count as on. The empty test comes first, so first() is not
    // called on an empty list.
    counts.snippetsOn = m_settings.results().isEmpty() || m_settings.results().first().snippetsEnabled;
    m_sidebar->setCounts(counts);
}

// Makes no comparison with the previous tab: running it again for the same tab replaces the page
// with a new one.
void MainWindowView::showPage()
{
    const MainWindowTab tab = m_state.mainWindowTab();
    m_sidebar->setSelectedTab(tab);
    // The old page may be the one that switched the tab: let it finish first.
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        m_page->hide();
        // Until the event loop deletes it, the old page is a hidden widget without a parent and
        // takes no space or focus beside its successor.
        m_page->setParent(nullptr);
        m_page->deleteLater();
    }
    // An entry holding an empty function is treated like a missing one, since calling it would
    // throw std::bad_function_call.
    const auto factory = m_pages.find(tab);
    QWidget* page = nullptr;
    if (factory != m_pages.end() && factory->second)
        page = factory->second(PageContext{m_state, m_context, m_preferences, m_clock});
    // Every tab has its page in the program; a test that leaves one out gets a blank.
    if (!page) page = new QWidget;
    m_page = page;
    m_pageLayout->addWidget(page);
    // A widget added to a parent that is already visible stays hidden until shown explicitly.
    page->show();
    // The title goes to the top-level window around the view, or to the view itself while it has
    // no parent.
    window()->setWindowTitle(uiText(Sidebar::titleKey(tab)));
}

}  // namespace quilo::ui
