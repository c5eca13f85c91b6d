/*
 * Tests the main window as a whole: its sidebar, its pages, the store banner, the footer button
 * and the change between the setup wizard and the main view. The tests act on the shared state and
 * on the store, or click and type as a user would, and then read the widgets to see whether they
 * followed. A one-button wizard stands in for the real setup, so finishing it takes one click. The
 * fixture counts requests to quit and appearances of the content, which lets tests check how often
 * each happens.
 */
#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/AccessibleTree.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/OnboardingPage.h"
#include "desktop/ui/window/Sidebar.h"
#include "desktop/ui/window/WindowRoot.h"
#include "desktop/update/UpdateService.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

using namespace quilo;
using namespace quilo::test;
using ui::Sidebar;

namespace {
// The simplest onboarding content: one button that stores the completion and finishes.
class OneButtonOnboarding : public ui::OnboardingPage {
public:
    // Keeps only a reference to the context, which must therefore outlive the page.
    explicit OneButtonOnboarding(ModelContext& context) : m_context(context)
    {
        setObjectName(QStringLiteral("onboarding"));
        auto* go = new QPushButton(QStringLiteral("Continue"), this);
        go->setObjectName(QStringLiteral("onboarding.continue"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(go, 0, Qt::AlignCenter);
        // The completion is saved before finished() goes out, so whoever hears the signal finds it
        // in the store. A failed save makes ASSERT leave the lambda, and the wizard then stays
        // open.
        connect(go, &QPushButton::clicked, this, [this] {
            AppSettings settings = AppSettings::resolve(m_context);
            settings.onboardingCompleted = true;
            m_context.update(settings);
            ASSERT_TRUE(m_context.save().has_value());
            Q_EMIT finished();
        });
    }

private:
    ModelContext& m_context;
};

class MainWindowUiTest : public UiFixture {
protected:
    // Opens the window in whatever state the test has set: on the wizard while setup is not done,
    // otherwise on the main view.
    std::unique_ptr<ui::WindowRoot> openRoot()
    {
        ui::WindowRootOptions options;
        options.clock = clock();
        // Counts the request instead of ending the process, which would take the test run with it.
        options.quit = [this] { ++quits; };
        // The window's own behaviour around onboarding, with the simplest content.
        options.onboarding = [](ModelContext& context) { return new OneButtonOnboarding(context); };
        auto root = std::make_unique<ui::WindowRoot>(state, *container, preferences, options);
        // Connected before show(), so an appearance signalled while the window is first shown is
        // counted too.
        QObject::connect(root.get(), &ui::WindowRoot::contentAppeared, [this] { ++appearances; });
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return root;
    }
    std::unique_ptr<ui::WindowRoot> openMainWindow()
    {
        // The window chooses its first content from this flag, so it is set before the window is
        // built.
        state.setIsOnboarded(true);
        return openRoot();
    }

    // What the sidebar holds for one tab. The dot's value stays a QVariant, because an invalid one
    // means that the tab has no dot, which is not the same as a dot that is off.
    struct Row {
        int count;
        QVariant active;
        QString tooltipKey;
    };
    // Returns a copy of the values, so tests call it again after each change. A tab without a
    // count reads as 0 here, which is why the status tab is checked on the item itself.
    static Row row(Sidebar* sidebar, MainWindowTab tab)
    {
        QListWidgetItem* item = sidebar->itemForTab(tab);
        return {item->data(Sidebar::kCountRole).toInt(), item->data(Sidebar::kActiveRole),
                item->data(Sidebar::kDotTooltipKeyRole).toString()};
    }
    // Each call saves on its own, so the sidebar has to follow one change after another and not
    // one large batch.
    template <typename T>
    void store(T record)
    {
        context().insert(record);
        ASSERT_TRUE(context().save().has_value());
    }
    // Runs the event loop briefly, so that the window system can answer a change of size.
    void settleWindow() { QTest::qWait(50); }

    int quits = 0;
    int appearances = 0;
};
}  // namespace

TEST(MainWindowTab, RawValuesAreTheCaseNames)
{
    ASSERT_EQ(kAllMainWindowTabs.size(), 8u);
    EXPECT_EQ(kAllMainWindowTabs.front(), MainWindowTab::status);
    // Turns each tab into its name and back, so two tabs sharing one name would fail.
    for (MainWindowTab tab : kAllMainWindowTabs)
        EXPECT_EQ(mainWindowTabFromRawValue(QString::fromLatin1(mainWindowTabRawValue(tab))), tab);
    EXPECT_STREQ(mainWindowTabRawValue(MainWindowTab::howToUse), "howToUse");
    // Only the exact spelling counts: neither another word style nor a capital first letter is
    // taken for the tab.
    EXPECT_EQ(mainWindowTabFromRawValue(QStringLiteral("how_to_use")), std::nullopt);
    EXPECT_EQ(mainWindowTabFromRawValue(QStringLiteral("HowToUse")), std::nullopt);
    for (MainWindowTab tab : kAllMainWindowTabs) {
        EXPECT_TRUE(hasUiText(QString::fromLatin1(Sidebar::titleKey(tab)))) << mainWindowTabRawValue(tab);
        EXPECT_TRUE(ui::hasShippedIcon(Sidebar::iconName(tab))) << mainWindowTabRawValue(tab);
    }
}

TEST_F(MainWindowUiTest, SidebarCountsAndDotsFollowTheStoreLive)
{
    auto root = openMainWindow();
    auto* sidebar = child<Sidebar>(root.get(), "sidebar");
    ASSERT_NE(sidebar, nullptr);
    // Nothing stored (no settings row either: snippets count as on).
    EXPECT_EQ(row(sidebar, MainWindowTab::history).count, 0);
    // History has a count but no dot, so this value is missing and not false.
    EXPECT_FALSE(row(sidebar, MainWindowTab::history).active.isValid());
    EXPECT_FALSE(sidebar->itemForTab(MainWindowTab::status)->data(Sidebar::kCountRole).isValid());
    EXPECT_EQ(row(sidebar, MainWindowTab::rules).active, QVariant(false));
    EXPECT_EQ(row(sidebar, MainWindowTab::rules).tooltipKey, QStringLiteral("no_rules"));
    EXPECT_EQ(row(sidebar, MainWindowTab::corrections).tooltipKey, QStringLiteral("no_corrections"));
    EXPECT_EQ(row(sidebar, MainWindowTab::snippets).tooltipKey, QStringLiteral("snippets_empty_title"));

    // The coordinator and other pages store rows in the same context.
    store(Recording::make(QStringLiteral("one"), QStringLiteral("en")));
    store(Recording::make(QStringLiteral("two"), QStringLiteral("en")));
    store(Note::make(QStringLiteral("note")));
    for (int i = 0; i < 3; ++i) {
        Rule rule = Rule::make(QStringLiteral("App"), QStringLiteral("app.%1").arg(i), QStringLiteral("Be brief"));
        // Switched off before it is stored, so the rules page has rows but none in use.
        rule.isEnabled = false;
        store(rule);
    }
    store(Correction::make(QStringLiteral("Fix"), QStringLiteral("Fix it")));
    Snippet snippet = Snippet::make(QStringLiteral("brb"), QStringLiteral("be right back"));
    store(snippet);

    EXPECT_EQ(row(sidebar, MainWindowTab::history).count, 2);
    EXPECT_EQ(row(sidebar, MainWindowTab::notes).count, 1);
    // The count takes in every stored rule, enabled or not; the dot alone depends on whether one
    // is enabled.
    EXPECT_EQ(row(sidebar, MainWindowTab::rules).count, 3);
    EXPECT_EQ(row(sidebar, MainWindowTab::rules).active, QVariant(false));
    // Stored but all off: the tooltip says so, not that there are none.
    EXPECT_EQ(row(sidebar, MainWindowTab::rules).tooltipKey, QStringLiteral("no_rules_enabled"));
    EXPECT_EQ(row(sidebar, MainWindowTab::corrections).active, QVariant(true));
    // A lit dot needs no explanation, so its key is empty.
    EXPECT_EQ(row(sidebar, MainWindowTab::corrections).tooltipKey, QString());
    EXPECT_EQ(row(sidebar, MainWindowTab::snippets).active, QVariant(true));
    shot(root.get(), QStringLiteral("main-status"));

    // Snippets switched off: grey whatever is enabled.
    AppSettings settings = AppSettings::resolve(context());
    settings.snippetsEnabled = false;
    context().update(settings);
    ASSERT_TRUE(context().save().has_value());
    // The snippet itself is still enabled and counted. The general setting wins, and the tooltip
    // names the setting as the reason.
    EXPECT_EQ(row(sidebar, MainWindowTab::snippets).active, QVariant(false));
    EXPECT_EQ(row(sidebar, MainWindowTab::snippets).tooltipKey, QStringLiteral("snippets_disabled_title"));

    // Deleting reaches the badge at once.
    context().remove(context().fetch<Recording>()->first());
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(row(sidebar, MainWindowTab::history).count, 1);

    // A recording that cannot be read is left out of the count, as out of the
    // list, once the library another program wrote is read again (beside the
    // main thread); the others still count.
    rawExecute(QStringLiteral("UPDATE recording SET id = 'not-a-uuid'"));
    // The raw UPDATE spoiled the one recording left and went past the context. These two make
    // three rows in the table, of which two can be read.
    store(Recording::make(QStringLiteral("three"), QStringLiteral("en")));
    store(Recording::make(QStringLiteral("four"), QStringLiteral("en")));
    // The library is read again beside the main thread, so unlike the checks above this count
    // needs a wait.
    EXPECT_TRUE(waitUntil([&] { return row(sidebar, MainWindowTab::history).count == 2; }))
        << row(sidebar, MainWindowTab::history).count;
}

TEST_F(MainWindowUiTest, TabsFollowTheCoordinatorAndPagesStartFresh)
{
    store(Recording::make(QStringLiteral("Something said"), QStringLiteral("en")));
    auto root = openMainWindow();
    auto* sidebar = child<Sidebar>(root.get(), "sidebar");
    ASSERT_NE(sidebar, nullptr);
    EXPECT_TRUE(sidebar->itemForTab(MainWindowTab::status)->isSelected());
    EXPECT_NE(root->findChild<QWidget*>(QStringLiteral("status")), nullptr);

    // The user picks a row: the coordinator's tab changes and its page shows.
    QListWidgetItem* historyRow = sidebar->itemForTab(MainWindowTab::history);
    // Item views take their mouse events on the viewport, and the row's rectangle is given in the
    // viewport's coordinates.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(historyRow).center());
    EXPECT_EQ(state.mainWindowTab(), MainWindowTab::history);
    EXPECT_EQ(root->windowTitle(), uiText("history"));
    auto* search = child<QLineEdit>(root.get(), "history.search");
    ASSERT_NE(search, nullptr);
    // Leaves a trace on the page, so that the empty field further down proves a new page and not
    // the old one shown again.
    search->setText(QStringLiteral("said"));
    expectNoBareKeys(root.get());
    shot(root.get(), QStringLiteral("main-history"));

    // Any part may switch the tab; the sidebar follows.
    state.setMainWindowTab(MainWindowTab::settings);
    EXPECT_TRUE(sidebar->itemForTab(MainWindowTab::settings)->isSelected());
    // Leaving the tab takes the old page out of the window at once; no event loop turn comes
    // before this search.
    EXPECT_EQ(root->findChild<QLineEdit*>(QStringLiteral("history.search")), nullptr);
    state.setMainWindowTab(MainWindowTab::history);
    // Looked up anew, because the earlier pointer belongs to a page that is gone.
    search = child<QLineEdit>(root.get(), "history.search");
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->text().isEmpty());

    // A click on the selected row never leaves the sidebar without a tab.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      sidebar->visualItemRect(historyRow).center());
    // A click with Ctrl is Qt's usual way to deselect a selected row. The sidebar must keep the
    // row selected all the same, and the page with it.
    EXPECT_EQ(sidebar->selectedItems().size(), 1);
    EXPECT_EQ(state.mainWindowTab(), MainWindowTab::history);
}

TEST_F(MainWindowUiTest, StoreBannerStaysAboveEveryPageWhileTheStoreIsUnhealthy)
{
    // Set before the window is built, so the banner has to be right from the start and not only
    // after a change.
    state.setStoreHealthy(false);
    auto root = openMainWindow();
    auto* banner = child<QWidget>(root.get(), "mainWindow.storeBanner");
    ASSERT_NE(banner, nullptr);
    for (MainWindowTab tab : kAllMainWindowTabs) {
        state.setMainWindowTab(tab);
        // The same banner widget is checked on each tab, which shows that it belongs to the window
        // and not to a page.
        EXPECT_TRUE(banner->isVisible()) << mainWindowTabRawValue(tab);
    }
    shot(root.get(), QStringLiteral("main-banner"));
    // The window is still open here, so the banner also has to follow a change while it is shown.
    state.setStoreHealthy(true);
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(MainWindowUiTest, FooterOffersFeedbackOrTheUpdateAndActivationIsReported)
{
    // The update service is the process's: the modal asked for here must not
    // open over the windows of the tests that follow.
    const auto unasked = qScopeGuard([] { UpdateService::shared().setShouldShowModal(false); });
    auto root = openMainWindow();
    ui::MainWindowView* main = root->mainWindow();
    ASSERT_NE(main, nullptr);
    QSignalSpy feedback(main, &ui::MainWindowView::feedbackRequested);
    QSignalSpy update(main, &ui::MainWindowView::updateRequested);
    QSignalSpy active(main, &ui::MainWindowView::becameActive);
    auto* footer = child<QPushButton>(root.get(), "sidebar.footer");
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->text(), uiText("send_feedback"));
    QTest::mouseClick(footer, Qt::LeftButton);
    // Called directly, so the footer changes without any check for updates.
    main->setUpdateAvailable(true);
    EXPECT_EQ(footer->text(), uiText("update_available"));
    QTest::mouseClick(footer, Qt::LeftButton);
    // One click before the change and one after it: each signal was sent once, so the button never
    // asked for both.
    EXPECT_EQ(feedback.count(), 1);
    EXPECT_EQ(update.count(), 1);
    // Neither click may leave the page on show; the window only reports what was asked.
    EXPECT_EQ(state.mainWindowTab(), MainWindowTab::status);

    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(active.count(), 1);
    // Coming to the front matters only while the window can be seen, so the second activation
    // below must add nothing to the count.
    root->hide();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(active.count(), 1);
}

TEST_F(MainWindowUiTest, OnboardingLookThenMainLookOnEveryCompletion)
{
    auto root = openRoot();
    ASSERT_NE(root->onboarding(), nullptr);
    EXPECT_EQ(root->mainWindow(), nullptr);
    EXPECT_EQ(root->size(), QSize(984, 665));
    // Equal smallest and largest sizes are how a Qt window is kept at one size.
    EXPECT_EQ(root->minimumSize(), root->maximumSize());  // not resizable
    EXPECT_TRUE(root->windowTitle().isEmpty());
    expectNoBareKeys(root.get());
    shot(root.get(), QStringLiteral("onboarding-window"));
    // The content reports its appearance on a later turn. Waiting here makes sure that the count
    // at the end starts from a known 1.
    ASSERT_TRUE(waitUntil([&] { return appearances == 1; }));

    // The click runs the whole chain before it returns: save, finished(), the new state and the
    // change of content. That is why no wait follows.
    QTest::mouseClick(child<QPushButton>(root.get(), "onboarding.continue"), Qt::LeftButton);
    EXPECT_TRUE(state.isOnboarded());
    EXPECT_TRUE(AppSettings::resolve(context()).onboardingCompleted);
    ASSERT_NE(root->mainWindow(), nullptr);
    EXPECT_EQ(root->onboarding(), nullptr);
    EXPECT_EQ(root->size(), QSize(1080, 720));
    EXPECT_EQ(root->minimumSize(), QSize(600, 500));
    // Shows that the fixed size of the wizard was lifted; had it stayed, the window could not be
    // enlarged.
    EXPECT_GT(root->maximumSize().width(), 1080);

    // Re-running setup shows a fresh wizard; finishing it again shows the main window again.
    state.setIsOnboarded(false);
    ASSERT_NE(root->onboarding(), nullptr);
    EXPECT_EQ(root->size(), QSize(984, 665));
    // Finds the button of the new wizard by the same name, which works only if the first wizard is
    // no longer in the window.
    QTest::mouseClick(child<QPushButton>(root.get(), "onboarding.continue"), Qt::LeftButton);
    EXPECT_TRUE(state.isOnboarded());
    ASSERT_NE(root->mainWindow(), nullptr);
    EXPECT_EQ(root->size(), QSize(1080, 720));
    // Gives a second appearance signal time to arrive before the count is read.
    QTest::qWait(20);
    // The signal belongs to the window's first showing; changing between wizard and main view does
    // not repeat it.
    EXPECT_EQ(appearances, 1);
}

// Wherever the main window comes from, the keyboard starts on its page list,
// on the row of the page shown, and that row is what a screen reader hears
// has the focus: at launch (the launch wiring finds setup done once the
// window shows), after the wizard is finished with the keyboard, and when the
// window comes from the tray.
TEST_F(MainWindowUiTest, TheKeyboardStartsOnThePageListWhereverTheWindowComesFrom)
{
    // Starts on the wizard, because at launch the window is already showing when setup is found to
    // be done.
    auto root = openRoot();
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    ASSERT_TRUE(waitUntil([&] { return appearances == 1; }));
    // Shared by the three cases below. An ASSERT in here leaves only the lambda, so the test goes
    // on, and the trace of each case tells which one failed.
    const auto keyboardOnThePageList = [&] {
        ASSERT_NE(root->mainWindow(), nullptr);
        auto* sidebar = root->findChild<Sidebar*>(QStringLiteral("sidebar"));
        // A hidden widget cannot hold the keyboard, so the list has to be visible before the focus
        // is read.
        ASSERT_TRUE(waitUntil([&] { return sidebar->isVisible(); }));
        EXPECT_EQ(QApplication::focusWidget(), sidebar);
        QStringList focused;
        for (QAccessibleInterface* face : AccessibleTree().focusedIn(root.get())) {
            focused << face->text(QAccessible::Name);
            // The focused item may be a row inside the list and not the list itself, so each is
            // traced back to its widget, which must be the sidebar.
            EXPECT_EQ(AccessibleTree::widgetOf(face), sidebar) << face->text(QAccessible::Name).toStdString();
        }
        // The title is taken from the current tab, so the second and third cases expect the notes
        // row and not the first one.
        EXPECT_TRUE(focused.contains(uiText(Sidebar::titleKey(state.mainWindowTab()))))
            << focused.join(QStringLiteral(", ")).toStdString();
    };

    {
        SCOPED_TRACE("launch");
        state.setIsOnboarded(true);
        keyboardOnThePageList();
        shot(root.get(), QStringLiteral("main-keyboard-start"));
    }
    {
        SCOPED_TRACE("setup run again and finished with the keyboard");
        // Moves away from the first tab, so a focus that simply went to the top row would be
        // noticed.
        state.setMainWindowTab(MainWindowTab::notes);
        state.setIsOnboarded(false);
        auto* go = child<QPushButton>(root.get(), "onboarding.continue");
        ASSERT_TRUE(waitUntil([&] { return go->isVisible(); }));
        // The focus is on a button that goes away with the wizard, so the window has to give it a
        // new place.
        go->setFocus(Qt::TabFocusReason);  // where a wizard's keyboard user is at the end
        ASSERT_TRUE(go->hasFocus());
        QTest::keyClick(go, Qt::Key_Return);
        ASSERT_TRUE(state.isOnboarded());
        keyboardOnThePageList();
    }
    {
        SCOPED_TRACE("brought back from the tray");
        // Setup is done, so closing only hides the window. The same object is shown again, with
        // its page unchanged.
        root->close();
        root->show();
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
        keyboardOnThePageList();
    }
}

TEST_F(MainWindowUiTest, AResizedMainWindowKeepsItsSize)
{
    auto root = openMainWindow();
    // Differs from both fixed sizes, 984 by 665 and 1080 by 720, so a reset to either would show.
    root->resize(900, 650);
    settleWindow();
    // Reads the size back after the events have run, since the window system may not grant exactly
    // what was asked for.
    const QSize chosen = root->size();
    state.setMainWindowTab(MainWindowTab::notes);
    // Brings up the banner, which needs room of its own; it must take that from the page and not
    // enlarge the window.
    state.setStoreHealthy(false);
    store(Recording::make(QStringLiteral("dictated meanwhile"), QStringLiteral("en")));
    EXPECT_EQ(root->size(), chosen);

    // Exactly the onboarding size is taken for a window coming from onboarding.
    state.setIsOnboarded(false);
    state.setIsOnboarded(true);
    // The way through the wizard forgets the chosen 900 by 650: the window takes the wizard's size
    // and then the main window's first size.
    EXPECT_EQ(root->size(), QSize(1080, 720));
}

TEST_F(MainWindowUiTest, ClosingQuitsOnlyDuringOnboarding)
{
    auto root = openMainWindow();
    root->close();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(root->isVisible());
    root->show();
    // The window is open while setup starts again, so the second close meets the wizard and not
    // the main view.
    state.setIsOnboarded(false);
    // Starts after the first close, so the message looked for below can come only from the second.
    LogCapture capture;
    root->close();
    EXPECT_EQ(quits, 1);
    // Other parts may log during the close as well, so one matching record among them is enough.
    bool logged = false;
    for (const LogRecord& r : capture.records())
        logged |= r.category == QLatin1String("app")
            && r.message == QStringLiteral("Onboarding dismissed before completion — quitting");
    EXPECT_TRUE(logged);
}
