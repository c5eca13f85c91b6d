#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/Snippet.h"
#include "desktop/model/SupportedLanguage.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/AccessibleTree.h"
#include "desktop/ui/ContrastAudit.h"
#include "desktop/ui/LayoutAudit.h"
#include "desktop/ui/LibraryUiSupport.h"
#include "desktop/ui/PaintedColour.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/WindowPageServices.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/feedback/FeedbackSheet.h"
#include "desktop/ui/rules/RuleEditor.h"
#include "desktop/ui/settings/SettingsView.h"
#include "desktop/ui/status/LanguagePicker.h"
#include "desktop/ui/status/StatusPage.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/OnboardingPage.h"
#include "desktop/ui/window/Sidebar.h"
#include "desktop/ui/window/WindowRoot.h"
#include "desktop/update/UpdateService.h"
#include "platform/login/FakeLoginItem.h"
#include "platform/workspace/UrlOpener.h"
#include "support/AIFixture.h"
#include "support/GatedTranscriber.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextEdit>

using namespace quilo;
using namespace quilo::test;

namespace {

// The main window with long, awkward data in every page, used as a user
// would: at the smallest size the window allows, and with the keyboard alone.
class WindowUseUiTest : public UiFixture {
protected:
    void storeLongData()
    {
        const QString longWords =
            QStringLiteral("A dictation that runs on and on about the quarterly report and everything in it ")
                .repeated(6);
        addRecording(QStringLiteral("First line of a dictation\nsecond line\nthird line\n") + longWords,
                     now.addSecs(-60));
        addRecording(QStringLiteral("Unbroken").repeated(40), now.addSecs(-120));
        addNote(longWords, now.addSecs(-30));
        addNote(QStringLiteral("A note whose text nearly fills one line of the list"), now.addSecs(-90));
        store(
            onALongDate(Rule::make(QStringLiteral("Rule with a very long name for a very particular application"),
                                   QStringLiteral("org.example.VeryLongApplicationIdentifierThatGoesOn"), longWords)));
        store(onALongDate(Rule::make(QStringLiteral("Mail"), QStringLiteral("org.example.Mail"),
                                     QStringLiteral("Write it as a polite letter.\nSign it."))));
        store(Correction::make(QStringLiteral("A correction with a name long enough to push every switch aside"),
                               longWords));
        store(Snippet::make(QStringLiteral("averyveryverylongtriggerword"), longWords));
    }
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(40);
        }
    }
};

QString tabName(MainWindowTab tab) { return QString::fromLatin1(mainWindowTabRawValue(tab)); }

}  // namespace

// At the smallest window size every page, with long data and its first row
// chosen, keeps every control inside its parent, lets no two controls of one
// layout cover each other, scrolls nowhere sideways and cuts no text without
// an ellipsis. Pictures at both sizes land in QUILO_UI_SHOTS.
TEST_F(WindowUseUiTest, EveryPageFitsTheSmallestWindow)
{
    storeLongData();
    auto root = openMainWindow();
    ASSERT_EQ(root->minimumSize(), QSize(600, 500));
    for (const QSize size : {QSize(1080, 720), QSize(600, 500)}) {
        root->resize(size);
        settle();
        ASSERT_EQ(root->size(), size);
        for (MainWindowTab tab : kAllMainWindowTabs) {
            SCOPED_TRACE(tabName(tab).toStdString());
            state.setMainWindowTab(tab);
            settle();
            selectFirstRow(root.get());
            settle();
            // Library rows are as tall as their text at the list's present width:
            // no gap under a row measured at another width, no cut last line.
            for (const char* name : {"history.list", "notes.list"}) {
                auto* list = root->findChild<ui::LibraryList*>(QString::fromLatin1(name));
                if (!list || !list->isVisible()) continue;
                for (int i = 0; i < list->count(); ++i) {
                    const QModelIndex index = list->model()->index(i, 0);
                    QStyleOptionViewItem option;
                    option.initFrom(list);
                    option.rect = QRect(0, 0, list->viewport()->width(), 0);
                    EXPECT_EQ(list->visualRect(index).height(), list->itemDelegate()->sizeHint(option, index).height())
                        << name << " row " << i << " at " << size.width();
                }
            }
            const QStringList problems = LayoutAudit::problems(root.get());
            EXPECT_TRUE(problems.isEmpty()) << size.width() << "x" << size.height() << ":\n"
                                            << problems.join(QLatin1Char('\n')).toStdString();
            shot(root.get(), QStringLiteral("window-%1-%2").arg(tabName(tab)).arg(size.width()));
        }
    }
}

namespace {

QWidget* focused() { return QApplication::focusWidget(); }
QString focusedName() { return focused() ? focused()->objectName() : QStringLiteral("<nothing>"); }

// A key as the user types it: to whatever has the focus.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    ASSERT_NE(focused(), nullptr) << "no focus for key " << key;
    QTest::keyClick(focused(), Qt::Key(key), modifiers);
    QCoreApplication::processEvents();
}

// Tab until the focus reaches the named control; fails when it is not in the chain.
bool tabTo(const QString& name, int limit = 60)
{
    for (int i = 0; i < limit; ++i) {
        if (focused() && focused()->objectName() == name) return true;
        QTest::keyClick(focused() ? focused() : QApplication::activeWindow(), Qt::Key_Tab);
        QCoreApplication::processEvents();
    }
    return focused() && focused()->objectName() == name;
}

}  // namespace

// The library pages with the keyboard alone: the sidebar's arrows change the
// page, a list's arrows choose the row whose detail shows, Tab reaches the
// detail's actions and Space runs them; a rule's switch toggles with Space as
// often as wanted and keeps the focus.
TEST_F(WindowUseUiTest, TheLibraryPagesWorkWithTheKeyboardAlone)
{
    addRecording(QStringLiteral("older dictation"), now.addSecs(-600));
    addRecording(QStringLiteral("newest dictation"), now.addSecs(-60));
    addNote(QStringLiteral("a note to copy"), now.addSecs(-30));
    store(Rule::make(QStringLiteral("Alpha"), QStringLiteral("org.example.Alpha"), QStringLiteral("Alpha prompt")));
    store(Rule::make(QStringLiteral("Beta"), QStringLiteral("org.example.Beta"), QStringLiteral("Beta prompt")));
    auto root = openMainWindow();
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));

    // Sidebar: Down moves from Status to History.
    auto* sidebar = child<ui::Sidebar>(root.get(), "sidebar");
    sidebar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return focused() == sidebar; })) << focusedName().toStdString();
    press(Qt::Key_Down);
    ASSERT_EQ(state.mainWindowTab(), MainWindowTab::history);
    settle();

    // History: into the list, Down to the first dictation, then Copy.
    ASSERT_TRUE(tabTo(QStringLiteral("history.list"))) << focusedName().toStdString();
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_NE(root->findChild<QWidget*>(QStringLiteral("history.detail")), nullptr);
    ASSERT_TRUE(tabTo(QStringLiteral("history.detail.copy"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([] { return clipboardSeenByXclip().endsWith(QLatin1String("dictation")); }));

    // Notes: the same road.
    state.setMainWindowTab(MainWindowTab::notes);
    settle();
    ASSERT_TRUE(tabTo(QStringLiteral("notes.list"))) << focusedName().toStdString();
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_TRUE(tabTo(QStringLiteral("notes.detail.copy"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([] { return clipboardSeenByXclip() == QLatin1String("a note to copy"); }));

    // Rules: arrows choose the rule whose detail shows.
    state.setMainWindowTab(MainWindowTab::rules);
    settle();
    ASSERT_TRUE(tabTo(QStringLiteral("rules.list"))) << focusedName().toStdString();
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    auto* detailName = root->findChild<QLabel*>(QStringLiteral("rules.detail.name"));
    ASSERT_NE(detailName, nullptr) << "the detail follows the arrows";
    const QString chosen = detailName->text();
    EXPECT_TRUE(chosen == QLatin1String("Alpha") || chosen == QLatin1String("Beta")) << chosen.toStdString();
    press(Qt::Key_Down);
    detailName = root->findChild<QLabel*>(QStringLiteral("rules.detail.name"));
    ASSERT_NE(detailName, nullptr);
    EXPECT_EQ(detailName->text(), QStringLiteral("Beta"));

    // The chosen rule's switch: Space on the list toggles it, and again, and
    // the focus stays on the list and the rule.
    ASSERT_EQ(focusedName(), QStringLiteral("rules.list"));
    for (const bool expected : {false, true, false}) {
        press(Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] {
            const QList<Rule> rules = context().fetch<Rule>().value();
            for (const Rule& r : rules)
                if (r.name == QLatin1String("Beta")) return r.isEnabled == expected;
            return false;
        })) << "toggled to "
            << expected;
        settle();
        EXPECT_EQ(focusedName(), QStringLiteral("rules.list"));
        detailName = root->findChild<QLabel*>(QStringLiteral("rules.detail.name"));
        ASSERT_NE(detailName, nullptr);
        EXPECT_EQ(detailName->text(), QStringLiteral("Beta"));
    }

    // Edit opens from the keyboard too.
    ASSERT_TRUE(tabTo(QStringLiteral("rules.detail.edit"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return root->findChild<QWidget*>(QStringLiteral("ruleEditor")) != nullptr; }));
}

// The sheets that a click drives, with the keyboard alone: the language picker
// chooses from a filtered list with Tab, Down and Return (or Space), and shows
// where the keyboard is; the feedback sheet moves on with Tab (no tab goes
// into the message) and sends with Ctrl+Return.
TEST_F(WindowUseUiTest, ThePickerAndTheFeedbackSheetWorkWithTheKeyboardAlone)
{
    ui::LanguagePicker::Inputs inputs;
    inputs.currentCode = QStringLiteral("en");
    inputs.recentLanguageCodes = {QStringLiteral("fr")};
    inputs.availableLanguages = SupportedLanguage::all();
    for (const int chooseKey : {int(Qt::Key_Return), int(Qt::Key_Space)}) {
        SCOPED_TRACE(chooseKey);
        ui::LanguagePicker picker(inputs);
        QStringList chosen;
        QObject::connect(&picker, &ui::LanguagePicker::selected, [&](const QString& code) { chosen << code; });
        picker.show();
        picker.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
        picker.search()->setFocus();
        QTest::keyClicks(picker.search(), QStringLiteral("deu"));
        press(Qt::Key_Return);
        EXPECT_TRUE(chosen.isEmpty()) << "Return in the search field chooses nothing";
        press(Qt::Key_Tab);
        ASSERT_EQ(focused(), picker.list());
        ASSERT_TRUE(picker.list()->currentIndex().isValid()) << "the keyboard's row is marked";
        // The mark is painted: the current row looks different from the others.
        const QRect row = picker.list()->visualRect(picker.list()->currentIndex());
        const QImage image = picker.list()->viewport()->grab().toImage();
        const QColor marked = image.pixelColor(row.left() + 2, row.center().y());
        picker.list()->clearFocus();
        const QColor unmarked =
            picker.list()->viewport()->grab().toImage().pixelColor(row.left() + 2, row.center().y());
        EXPECT_NE(marked.rgb(), unmarked.rgb());
        picker.list()->setFocus(Qt::OtherFocusReason);
        press(chooseKey);
        ASSERT_EQ(chosen.size(), 1);
        EXPECT_EQ(chosen.first(), QStringLiteral("de"));
    }

    platform::FakeUrlOpener opener;
    {
        ui::FeedbackSheet sheet(QStringLiteral("help@quilo.example"), opener);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        auto* message = child<QPlainTextEdit>(&sheet, "feedbackMessage");
        ASSERT_EQ(focused(), message);
        QTest::keyClicks(message, QStringLiteral("Hello"));
        press(Qt::Key_Tab);
        EXPECT_NE(focused(), message) << "Tab moves on";
        EXPECT_EQ(message->toPlainText(), QStringLiteral("Hello"));
        press(Qt::Key_Backtab);
        ASSERT_EQ(focused(), message);
        opener.succeeds = false;
        press(Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(opener.opened.size(), 1);
        EXPECT_FALSE(opener.opened.first().toString(QUrl::FullyEncoded).contains(QLatin1String("%09")));
        // Nothing took it: the advice names the address, whole.
        auto* failure = child<QLabel>(&sheet, "feedbackOpenFailed");
        EXPECT_TRUE(failure->isVisible());
        EXPECT_TRUE(failure->text().contains(QLatin1String("help@quilo.example"))) << failure->text().toStdString();
        EXPECT_GE(failure->height(), failure->heightForWidth(failure->width()));
        EXPECT_TRUE(LayoutAudit::problems(&sheet).isEmpty())
            << LayoutAudit::problems(&sheet).join(QLatin1Char('\n')).toStdString();
        opener.succeeds = true;
        press(Qt::Key_Return, Qt::ControlModifier);
        EXPECT_FALSE(sheet.isVisible());
    }
}

namespace {

// A widget the user acts on (not a read-only text, nor a scroll bar, nor a part
// of another control).
bool isControl(QWidget* w)
{
    if (qobject_cast<QScrollBar*>(w)) return false;
    if (auto* text = qobject_cast<QTextEdit*>(w)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return !plain->isReadOnly();
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w)
        || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w);
}

QString describe(QWidget* w) { return AccessibleTree::describe(static_cast<QObject*>(w)); }

// The controls of `page` that a user sees and can use now.
QList<QWidget*> visibleControls(QWidget* page)
{
    QList<QWidget*> out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!isControl(w) || !w->isVisibleTo(page->window()) || !w->isEnabled() || w->size().isEmpty()) continue;
        bool inner = false;
        for (QWidget* up = w->parentWidget(); up && up != page && !inner; up = up->parentWidget())
            inner = isControl(up);
        if (!inner) out << w;
    }
    return out;
}

struct TabStop {
    QPointer<QWidget> widget;
    QImage focused;           // the widget's picture while it held the focus
    bool inSight = false;     // some of it showed in its scroll areas then
    double markContrast = 1;  // the strongest change the mark made on screen
};

// Whether some of `w` shows inside the visible part of every scroll area it lies in.
bool inSight(QWidget* w)
{
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(up);
        if (!area || !area->viewport()->isAncestorOf(w)) continue;
        const QRect shown(w->mapTo(area->viewport(), QPoint()), w->size());
        if (!shown.intersects(area->viewport()->rect())) return false;
    }
    return true;
}

// Tab from `start` until the focus comes round to it again: every widget it
// stops at, with its picture at that moment.
QList<TabStop> walkTabChain(QWidget* start, int limit = 300)
{
    QList<TabStop> stops;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        QWidget* w = focused();
        if (!w || w == start) break;
        if (std::any_of(stops.cbegin(), stops.cend(), [w](const TabStop& s) { return s.widget == w; })) break;
        const QImage picture = w->grab().toImage();
        const bool shown = inSight(w);
        // The mark as it shows over what lies behind the widget: the window
        // over it with the focus, then without it, at the same scroll place.
        const QImage marked = onScreen(w);
        w->clearFocus();
        QCoreApplication::processEvents();
        const double change = strongestChange(onScreen(w), marked);
        w->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        stops.append({w, picture, shown, change});
    }
    return stops;
}

}  // namespace

// Every page, with the keyboard alone, in a light and a dark palette: from the
// sidebar, Tab goes round every control the page shows (none is left out), and
// wherever the focus stops the control looks different from when it does not
// have it, its mark stands 3:1 from what it covers, and it shows inside its
// scroll area.
TEST_F(WindowUseUiTest, TabReachesEveryControlOfEveryPageAndShowsWhereItIs)
{
    storeLongData();
    const QPalette desktop = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(desktop); });
    for (const auto& [paletteName, palette] :
         {std::pair{"light", lightDesktopPalette()}, std::pair{"dark", darkDesktopPalette()}}) {
        SCOPED_TRACE(paletteName);
        QApplication::setPalette(palette);
        auto root = openMainWindow();
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
        auto* sidebar = child<ui::Sidebar>(root.get(), "sidebar");
        for (MainWindowTab tab : kAllMainWindowTabs) {
            SCOPED_TRACE(tabName(tab).toStdString());
            sidebar->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitUntil([&] { return focused() == sidebar; }));
            // The sidebar's arrows lead to the page.
            for (int i = 0; i < 20 && state.mainWindowTab() != tab; ++i) press(i < 10 ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_EQ(state.mainWindowTab(), tab);
            settle();
            QWidget* page = root->mainWindow()->currentPage();
            ASSERT_NE(page, nullptr);
            // Once to let focus-in choose the lists' rows (which brings their
            // details and actions), then the walk that counts.
            walkTabChain(sidebar);
            sidebar->setFocus(Qt::TabFocusReason);
            settle();
            const QList<TabStop> stops = walkTabChain(sidebar);
            sidebar->setFocus(Qt::TabFocusReason);
            settle();

            QStringList unreachable;
            for (QWidget* control : visibleControls(page)) {
                const bool reached = std::any_of(stops.cbegin(), stops.cend(), [control](const TabStop& s) {
                    return s.widget == control || (s.widget && control->focusProxy() == s.widget);
                });
                if (!reached) unreachable << describe(control);
            }
            EXPECT_TRUE(unreachable.isEmpty())
                << "not reached by Tab: " << unreachable.join(QStringLiteral(", ")).toStdString();
            QStringList unmarked, faint, outOfSight;
            int onPage = 0;
            for (const TabStop& stop : stops) {
                if (!stop.widget || !page->isAncestorOf(stop.widget)) continue;
                ++onPage;
                if (stop.widget->grab().toImage() == stop.focused) {
                    unmarked << describe(stop.widget);
                } else if (const double ratio = stop.markContrast; ratio < 3.0) {
                    // The mark stands 3:1 from what it covers, wherever it is drawn.
                    faint << QStringLiteral("%1 %2:1").arg(describe(stop.widget)).arg(ratio, 0, 'f', 2);
                }
                if (!stop.inSight) outOfSight << describe(stop.widget);
            }
            EXPECT_GT(onPage, 0) << "Tab never enters the page";
            EXPECT_TRUE(unmarked.isEmpty()) << "no focus mark: " << unmarked.join(QStringLiteral(", ")).toStdString();
            EXPECT_TRUE(faint.isEmpty()) << "faint focus mark: " << faint.join(QStringLiteral(", ")).toStdString();
            EXPECT_TRUE(outOfSight.isEmpty())
                << "focused out of sight: " << outOfSight.join(QStringLiteral(", ")).toStdString();
        }
    }
}

namespace {

// The window with its own engines, permission probes, login item and link
// opener behind the status and settings pages, so that what the keyboard does
// there can be seen and nothing reaches the desktop.
class KeyboardUiTest : public WindowUseUiTest, protected WindowPageServices {
protected:
    void SetUp() override
    {
        WindowUseUiTest::SetUp();
        start();
    }
    ui::PageFactories pages()
    {
        return WindowPageServices::pages([this] {
            ++microphoneChecks;
            return platform::MicrophoneCheck{platform::MicrophoneCheck::Problem::noUsableSource};
        });
    }
    std::unique_ptr<ui::WindowRoot> openWithKeyboard()
    {
        auto root = openMainWindow(pages());
        root->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(root.get()));
        sidebar = root->findChild<ui::Sidebar*>(QStringLiteral("sidebar"));
        return root;
    }
    // From the sidebar, with its arrows, to the tab's page.
    void goTo(MainWindowTab tab)
    {
        sidebar->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return focused() == sidebar; }));
        for (int i = 0; i < 20 && state.mainWindowTab() != tab; ++i) press(i < 10 ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(state.mainWindowTab(), tab);
        settle();
    }
    AppSettings storedSettings() { return AppSettings::resolve(context()); }
    // The focus is somewhere in `window` (a closed popover or sheet hands it back).
    static bool focusIn(QWidget* window)
    {
        return focused() && (focused() == window || window->isAncestorOf(focused()));
    }
    static QWidget* visibleWindow(const char* name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QLatin1String(name)) return w;
        return nullptr;
    }

    ui::Sidebar* sidebar = nullptr;
    int microphoneChecks = 0;
};

}  // namespace

// The status page with the keyboard alone: the translation note opens and
// closes, the language button opens the picker where typing, Tab and Return
// choose; the permission card checks again and the no-engine card leads to
// the settings. The focus comes back to the window after each popover.
TEST_F(KeyboardUiTest, TheStatusPageWorksWithTheKeyboardAlone)
{
    AppSettings settings = storedSettings();
    settings.language = QStringLiteral("en");
    context().update(settings);
    ASSERT_TRUE(context().save().has_value());
    addRecording(QStringLiteral("a recent dictation"), now.addSecs(-60));
    auto root = openWithKeyboard();
    goTo(MainWindowTab::status);
    ASSERT_TRUE(waitUntil([&] { return engine->languageAvailability().contains(QStringLiteral("de")); }));
    settle();

    ASSERT_TRUE(tabTo(QStringLiteral("status.translation"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([] { return visibleWindow("status.translationInfo") != nullptr; }));
    QTest::keyClick(visibleWindow("status.translationInfo"), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([] { return visibleWindow("status.translationInfo") == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return focusIn(root.get()); })) << focusedName().toStdString();

    // Return opens the picker as Space does; Escape closes it.
    ASSERT_TRUE(tabTo(QStringLiteral("status.language"))) << focusedName().toStdString();
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        auto* opened = root->findChild<ui::LanguagePicker*>();
        return opened && opened->isVisible() && focused() == opened->search();
    }));
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return root->findChild<ui::LanguagePicker*>() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return focusIn(root.get()); })) << focusedName().toStdString();

    ASSERT_TRUE(tabTo(QStringLiteral("status.language"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    ui::LanguagePicker* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (picker = root->findChild<ui::LanguagePicker*>()) && picker->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return focused() == picker->search(); })) << focusedName().toStdString();
    QTest::keyClicks(picker->search(), QStringLiteral("deu"));
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return storedSettings().language == QLatin1String("de"); }));
    EXPECT_TRUE(waitUntil([&] { return root->findChild<ui::LanguagePicker*>() == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return focusIn(root.get()); })) << focusedName().toStdString();

    const int checks = microphoneChecks;
    ASSERT_TRUE(tabTo(QStringLiteral("status.permissions.microphone.button"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return microphoneChecks > checks; })) << "Space checks again";

    ASSERT_TRUE(tabTo(QStringLiteral("status.noEngine.action"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    EXPECT_EQ(state.mainWindowTab(), MainWindowTab::settings);
}

// The corrections and snippets pages with the keyboard alone: the new button
// opens the editor, whose fields Tab joins and Ctrl+Return saves; the list's
// arrows choose the row whose detail shows; a row's switch toggles with Space
// as often as wanted and keeps the focus; Edit opens the editor (Escape
// closes it) and Delete asks, the answer given with Tab and Space.
TEST_F(KeyboardUiTest, TheCorrectionsAndSnippetsPagesWorkWithTheKeyboardAlone)
{
    struct Case {
        MainWindowTab tab;
        const char* page;
        const char* sheet;
        const char* firstField;
        const char* secondField;
        const char* titlePart;
        QString first;
        std::function<QList<std::pair<QString, bool>>()> stored;  // name or trigger, switched on
    };
    auto correctionsStored = [this] {
        QList<std::pair<QString, bool>> out;
        const QList<Correction> all = context().fetch<Correction>().value();
        for (const Correction& c : all) out.append({c.name, c.isEnabled});
        return out;
    };
    auto snippetsStored = [this] {
        QList<std::pair<QString, bool>> out;
        const QList<Snippet> all = context().fetch<Snippet>().value();
        for (const Snippet& s : all) out.append({s.trigger, s.isEnabled});
        return out;
    };
    store(Correction::make(QStringLiteral("Alpha"), QStringLiteral("Alpha prompt")));
    store(Snippet::make(QStringLiteral("alpha"), QStringLiteral("Alpha text")));
    const Case cases[] = {
        {MainWindowTab::corrections, "corrections", "correctionEditor", "correctionEditor.name",
         "correctionEditor.prompt", "name", QStringLiteral("Beta"), correctionsStored},
        {MainWindowTab::snippets, "snippets", "snippetEditor", "snippetEditor.trigger", "snippetEditor.expansion",
         "trigger", QStringLiteral("beta"), snippetsStored},
    };
    auto root = openWithKeyboard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const QString page = QString::fromLatin1(c.page);
        auto named = [&](const char* part) -> QString { return page + QLatin1Char('.') + QLatin1String(part); };
        auto enabledOf = [&](const QString& name) {
            for (const auto& [n, on] : c.stored())
                if (n == name) return std::optional<bool>(on);
            return std::optional<bool>();
        };
        goTo(c.tab);

        // A new record, from the keyboard alone.
        ASSERT_TRUE(tabTo(named("new"))) << focusedName().toStdString();
        press(Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return visibleWindow(c.sheet) != nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return focusedName() == QLatin1String(c.firstField); }))
            << focusedName().toStdString();
        QTest::keyClicks(focused(), c.first);
        press(Qt::Key_Tab);
        ASSERT_EQ(focusedName(), QLatin1String(c.secondField));
        QTest::keyClicks(focused(), QStringLiteral("Written with the keyboard"));
        press(Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return enabledOf(c.first).has_value(); })) << "Ctrl+Return saves";
        EXPECT_TRUE(waitUntil([&] { return visibleWindow(c.sheet) == nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return focusIn(root.get()); })) << focusedName().toStdString();
        settle();

        // The list's arrows choose the row whose detail shows.
        ASSERT_TRUE(tabTo(named("list"))) << focusedName().toStdString();
        auto shownTitle = [&] {
            auto* title = root->findChild<QLabel*>(named("detail.") + QLatin1String(c.titlePart));
            return title && title->isVisible() ? title->text() : QString();
        };
        press(Qt::Key_Home);
        const QString top = shownTitle();
        press(Qt::Key_End);
        const QString bottom = shownTitle();
        EXPECT_NE(top, bottom);
        EXPECT_TRUE(QString(top + bottom).contains(c.first)) << top.toStdString() << " / " << bottom.toStdString();
        press(Qt::Key_Home);
        EXPECT_EQ(shownTitle(), top);

        // The chosen row's switch, with Space on the list, again and again.
        ASSERT_EQ(focusedName(), named("list"));
        const QString rowName = shownTitle();
        ASSERT_TRUE(enabledOf(rowName).has_value()) << rowName.toStdString();
        for (const bool expected : {false, true, false}) {
            press(Qt::Key_Space);
            ASSERT_TRUE(waitUntil([&] { return enabledOf(rowName) == expected; })) << "toggled to " << expected;
            settle();
            EXPECT_EQ(focusedName(), named("list"));
            EXPECT_EQ(shownTitle(), rowName);
        }

        // Edit, then Escape.
        ASSERT_TRUE(tabTo(named("detail.edit"))) << focusedName().toStdString();
        press(Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return visibleWindow(c.sheet) != nullptr && focusIn(visibleWindow(c.sheet)); }))
            << focusedName().toStdString();
        press(Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return visibleWindow(c.sheet) == nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return focusIn(root.get()); })) << focusedName().toStdString();

        // Delete: the question takes Tab and Space.
        const QString doomed = shownTitle();
        ASSERT_TRUE(tabTo(named("detail.delete"))) << focusedName().toStdString();
        press(Qt::Key_Space);
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible();
        }));
        ASSERT_TRUE(waitUntil([&] { return focused() && box->isAncestorOf(focused()); }));
        for (int i = 0;
             i < 4 && box->buttonRole(qobject_cast<QAbstractButton*>(focused())) != QMessageBox::DestructiveRole; ++i)
            press(Qt::Key_Tab);
        press(Qt::Key_Space);
        EXPECT_TRUE(waitUntil([&] { return !enabledOf(doomed).has_value(); }))
            << doomed.toStdString() << " is still stored";
        EXPECT_TRUE(waitUntil([&] { return focusIn(root.get()); })) << focusedName().toStdString();
    }
}

// A record list is one stop of the keyboard however many rows it holds: Tab
// passes over the rows' switches, the arrows walk the rows and Space turns
// the chosen row's switch, which is stored. Wherever the list was scrolled
// meanwhile, the row the keyboard is on shows when the focus comes back.
TEST_F(KeyboardUiTest, ARecordListIsOneTabStopAndShowsTheRowTheKeyboardIsOn)
{
    for (int i = 0; i < 22; ++i)
        store(Correction::make(QStringLiteral("Correction %1").arg(i, 2, 10, QLatin1Char('0')),
                               QStringLiteral("A prompt")));
    auto root = openWithKeyboard();
    root->resize(600, 500);
    settle();
    goTo(MainWindowTab::corrections);
    auto* list = child<QListWidget>(root.get(), "corrections.list");
    ASSERT_TRUE(list->verticalScrollBar()->isVisible()) << "the rows scroll";

    const QList<TabStop> stops = walkTabChain(sidebar);
    QStringList switches;
    int listStops = 0;
    for (const TabStop& stop : stops) {
        if (qobject_cast<ui::SwitchButton*>(stop.widget)) switches << describe(stop.widget);
        listStops += stop.widget == list;
    }
    EXPECT_TRUE(switches.isEmpty()) << "Tab stops at " << switches.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(listStops, 1);

    auto rowInSight = [list] {
        QListWidgetItem* item = list->currentItem();
        return item && list->viewport()->rect().contains(list->visualItemRect(item));
    };
    auto disabled = [this] {
        QStringList names;
        const QList<Correction> all = context().fetch<Correction>().value();
        for (const Correction& c : all)
            if (!c.isEnabled) names << c.name;
        return names;
    };
    sidebar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tabTo(QStringLiteral("corrections.list"))) << focusedName().toStdString();
    press(Qt::Key_End);
    settle();
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_TRUE(list->currentItem()->isSelected());
    EXPECT_TRUE(rowInSight());
    const QString last =
        list->itemWidget(list->currentItem())->findChild<QLabel*>(QStringLiteral("corrections.row.name"))->text();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return disabled() == QStringList{last}; })) << disabled().join(u'|').toStdString();
    settle();
    EXPECT_EQ(focused(), list);
    press(Qt::Key_Up);
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return disabled().size() == 2; })) << disabled().join(u'|').toStdString();

    // Scrolled to the top while the focus is elsewhere, then Tab back in.
    press(Qt::Key_Tab);
    settle();
    ASSERT_NE(focused(), list);
    list->scrollToTop();
    settle();
    ASSERT_FALSE(rowInSight());
    sidebar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tabTo(QStringLiteral("corrections.list"))) << focusedName().toStdString();
    settle();
    EXPECT_TRUE(rowInSight());
    shot(root.get(), QStringLiteral("keyboard-corrections-list-600"));
}

namespace {

// Every element of the program's accessibility tree that tells a screen
// reader it has the keyboard focus.
QStringList focusClaims()
{
    QStringList out;
    const AccessibleTree tree;
    for (QAccessibleInterface* face : tree.elements())
        if (face->state().focused)
            out << (face->object() ? AccessibleTree::describe(face) : face->text(QAccessible::Name));
    return out;
}

}  // namespace

// Only what has the keyboard focus tells a screen reader it has it: the
// sidebar's row of the page shown while the sidebar has the focus, and
// neither that row nor a list's chosen row once the focus has moved on.
TEST_F(KeyboardUiTest, OnlyWhatHasTheFocusSaysSoToAScreenReader)
{
    store(Correction::make(QStringLiteral("Formal"), QStringLiteral("Make it formal")));
    auto root = openWithKeyboard();
    auto claiming = &focusClaims;
    const QString statusRow = uiText(ui::Sidebar::titleKey(MainWindowTab::status));
    const QString correctionsRow = uiText(ui::Sidebar::titleKey(MainWindowTab::corrections));

    // Freshly open, the focus moved on from the sidebar into the page.
    sidebar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return focused() == sidebar; }));
    press(Qt::Key_Tab);
    settle();
    ASSERT_NE(focused(), sidebar);
    EXPECT_FALSE(claiming().contains(statusRow)) << claiming().join(u'|').toStdString();

    goTo(MainWindowTab::corrections);
    EXPECT_TRUE(claiming().contains(correctionsRow)) << claiming().join(u'|').toStdString();
    EXPECT_FALSE(claiming().contains(statusRow)) << claiming().join(u'|').toStdString();

    // A row chosen in the list, then the focus on the detail's Edit button.
    ASSERT_TRUE(tabTo(QStringLiteral("corrections.list"))) << focusedName().toStdString();
    press(Qt::Key_Home);
    settle();
    ASSERT_TRUE(tabTo(QStringLiteral("corrections.detail.edit"))) << focusedName().toStdString();
    settle();
    EXPECT_EQ(claiming().join(u'|'), describe(focused()));
}

// The History and Notes lists and the application chooser's list say that a
// row has the focus only while they have it: with the keyboard gone on to a
// button, only that button says so. Back in the list, the keyboard is on the
// chosen row again, and the chooser's Choose takes that row.
TEST_F(KeyboardUiTest, ALibraryListSaysItsRowHasTheFocusOnlyWhileItHasIt)
{
    addRecording(QStringLiteral("The newer dictation"), now.addSecs(-60));
    addRecording(QStringLiteral("The older dictation"), now.addSecs(-120));
    addNote(QStringLiteral("The newer note"), now.addSecs(-60));
    addNote(QStringLiteral("The older note"), now.addSecs(-120));
    auto root = openWithKeyboard();
    // The keyboard's row, and the row chosen, of a list.
    auto rows = [](QAbstractItemView* list) {
        const QModelIndexList chosen = list->selectionModel()->selectedIndexes();
        return std::pair(list->currentIndex(), chosen.isEmpty() ? QModelIndex() : chosen.first());
    };
    auto backTo = [](QWidget* list) {
        for (int i = 0; i < 12 && focused() != list; ++i) press(Qt::Key_Tab, Qt::ShiftModifier);
        return focused() == list;
    };
    struct Case {
        MainWindowTab tab;
        const char* list;
        const char* button;
        QString lastRow;
    };
    for (const Case& c :
         {Case{MainWindowTab::history, "history.list", "history.detail.copy", QStringLiteral("The older dictation")},
          Case{MainWindowTab::notes, "notes.list", "notes.detail.copy", QStringLiteral("The older note")}}) {
        SCOPED_TRACE(c.list);
        goTo(c.tab);
        ASSERT_TRUE(tabTo(QString::fromLatin1(c.list))) << focusedName().toStdString();
        auto* list = qobject_cast<QAbstractItemView*>(focused());
        ASSERT_NE(list, nullptr);
        press(Qt::Key_End);
        settle();
        ASSERT_TRUE(rows(list).first.isValid());
        EXPECT_TRUE(focusClaims().join(u'|').contains(c.lastRow)) << focusClaims().join(u'|').toStdString();
        ASSERT_TRUE(tabTo(QString::fromLatin1(c.button))) << focusedName().toStdString();
        settle();
        EXPECT_EQ(focusClaims().join(u'|'), describe(focused()));
        ASSERT_TRUE(backTo(list)) << focusedName().toStdString();
        EXPECT_EQ(rows(list).first, rows(list).second);
        EXPECT_TRUE(rows(list).first.data().toString().contains(c.lastRow));
    }

    platform::FrontmostApplication mail;
    mail.applicationId = QStringLiteral("org.example.Mail");
    mail.name = QStringLiteral("Mail");
    platform::FrontmostApplication notebook;
    notebook.applicationId = QStringLiteral("org.example.Notebook");
    notebook.name = QStringLiteral("Notebook");
    const platform::DesktopEntryCatalogue catalogue = platform::DesktopEntryCatalogue::load();
    ui::ApplicationChooser chooser(catalogue, {mail, notebook}, root.get());
    chooser.show();
    chooser.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&chooser));
    auto* search = chooser.findChild<QLineEdit*>(QStringLiteral("appChooser.search"));
    search->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return focused() == search; })) << focusedName().toStdString();
    press(Qt::Key_Down);
    ASSERT_EQ(focused(), chooser.list()) << focusedName().toStdString();
    press(Qt::Key_Down);
    ASSERT_EQ(rows(chooser.list()).second.data(ui::ApplicationChooser::kIdRole).toString(), notebook.applicationId);
    ASSERT_TRUE(tabTo(QStringLiteral("appChooser.choose"))) << focusedName().toStdString();
    settle();
    EXPECT_EQ(focusClaims().join(u'|'), describe(focused()));
    ASSERT_TRUE(backTo(chooser.list())) << focusedName().toStdString();
    EXPECT_EQ(rows(chooser.list()).first, rows(chooser.list()).second);
    ASSERT_TRUE(tabTo(QStringLiteral("appChooser.choose"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    ASSERT_TRUE(chooser.choice().has_value());
    EXPECT_EQ(chooser.choice()->id, notebook.applicationId);
}

// A screen reader's Toggle action on a sidebar row opens its page, as a click
// does, and that row is the only one selected; on the row of the page shown
// it changes nothing.
TEST_F(KeyboardUiTest, AScreenReadersToggleOnASidebarRowOpensItsPage)
{
    auto root = openWithKeyboard();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sidebar);
    ASSERT_NE(list, nullptr);
    auto row = [&](MainWindowTab tab) -> QAccessibleInterface* {
        const QString title = uiText(ui::Sidebar::titleKey(tab));
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface* r = list->child(i); r && r->text(QAccessible::Name) == title) return r;
        return nullptr;
    };
    auto selected = [&] {
        QStringList out;
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface* r = list->child(i); r && r->state().selected) out << r->text(QAccessible::Name);
        return out;
    };
    for (const MainWindowTab tab :
         {MainWindowTab::notes, MainWindowTab::notes, MainWindowTab::settings, MainWindowTab::status}) {
        SCOPED_TRACE(tabName(tab).toStdString());
        QAccessibleInterface* target = row(tab);
        ASSERT_NE(target, nullptr);
        QAccessibleActionInterface* actions = target->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        settle();
        EXPECT_EQ(state.mainWindowTab(), tab);
        EXPECT_EQ(selected(), QStringList{uiText(ui::Sidebar::titleKey(tab))});
        EXPECT_EQ(sidebar->selectedItems().size(), 1);
    }
}

// New Correction and New Snippet with the keyboard: Tab goes round the
// sheet's buttons and fields only; the form they sit in takes no stop of its
// own (with a ring around the whole form on every round).
TEST_F(KeyboardUiTest, TabInTheNewCorrectionAndSnippetSheetsStopsAtControlsOnly)
{
    store(Correction::make(QStringLiteral("Alpha"), QStringLiteral("Alpha prompt")));
    store(Snippet::make(QStringLiteral("alpha"), QStringLiteral("Alpha text")));
    auto root = openWithKeyboard();
    struct Case {
        MainWindowTab tab;
        const char* opener;
        const char* sheet;
        QStringList fields;
    };
    const Case cases[] = {
        {MainWindowTab::corrections,
         "corrections.new",
         "correctionEditor",
         {QStringLiteral("correctionEditor.name"), QStringLiteral("correctionEditor.prompt")}},
        {MainWindowTab::snippets,
         "snippets.new",
         "snippetEditor",
         {QStringLiteral("snippetEditor.trigger"), QStringLiteral("snippetEditor.expansion")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        goTo(c.tab);
        ASSERT_TRUE(tabTo(QString::fromLatin1(c.opener))) << focusedName().toStdString();
        press(Qt::Key_Space);
        QWidget* sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (sheet = visibleWindow(c.sheet)) && focusIn(sheet); }));
        QStringList walked, notControls;
        for (int i = 0; i < 8; ++i) {
            press(Qt::Key_Tab);
            QWidget* w = focused();
            ASSERT_TRUE(w && sheet->isAncestorOf(w));
            walked << describe(w);
            if (!isControl(w)) notControls << describe(w);
        }
        EXPECT_TRUE(notControls.isEmpty())
            << "stops that are no control: " << walked.join(QStringLiteral(" → ")).toStdString();
        for (const QString& field : c.fields) {
            EXPECT_TRUE(walked.contains(field)) << walked.join(QStringLiteral(" → ")).toStdString();
        }
        press(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return visibleWindow(c.sheet) == nullptr; }));
    }
}

// The pages around a list's detail, and the settings, with the keyboard: Tab
// stops at the page's controls only; no area that scrolls them takes a stop of
// its own, and the page still scrolls to the control with the focus. The New
// Rule sheet opens on its first field, as the other editors do.
TEST_F(KeyboardUiTest, PagesTakeNoStopForTheirScrollingAreasAndTheRuleSheetOpensOnItsFirstField)
{
    storeLongData();
    store(Snippet::make(QStringLiteral("alpha"), QStringLiteral("Alpha text")));
    store(Rule::make(QStringLiteral("Example"), QStringLiteral("org.example.app"), QStringLiteral("Be brief.")));
    auto root = openWithKeyboard();
    for (MainWindowTab tab : {MainWindowTab::status, MainWindowTab::history, MainWindowTab::rules,
                              MainWindowTab::snippets, MainWindowTab::settings}) {
        SCOPED_TRACE(tabName(tab).toStdString());
        goTo(tab);
        QWidget* page = root->mainWindow()->currentPage();
        ASSERT_NE(page, nullptr);
        // Once to let focus-in choose the lists' rows (which brings their details), then the walk that counts.
        walkTabChain(sidebar);
        sidebar->setFocus(Qt::TabFocusReason);
        settle();
        QStringList walked, containers, outOfSight;
        for (const TabStop& stop : walkTabChain(sidebar)) {
            if (!stop.widget || !page->isAncestorOf(stop.widget)) continue;
            walked << describe(stop.widget);
            // (A read-only text is a stop: its text is selected and scrolled with the keys.)
            if (qobject_cast<QScrollArea*>(stop.widget.data())) containers << describe(stop.widget);
            if (!stop.inSight) outOfSight << describe(stop.widget);
        }
        EXPECT_FALSE(walked.isEmpty()) << "Tab never enters the page";
        EXPECT_TRUE(containers.isEmpty())
            << "stops around the page's controls: " << walked.join(QStringLiteral(" → ")).toStdString();
        EXPECT_TRUE(outOfSight.isEmpty())
            << "focused out of sight: " << outOfSight.join(QStringLiteral(", ")).toStdString();
    }

    goTo(MainWindowTab::rules);
    ASSERT_TRUE(tabTo(QStringLiteral("rules.add"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = visibleWindow("ruleEditor")) && focusIn(sheet); }))
        << focusedName().toStdString();
    EXPECT_EQ(focusedName(), QStringLiteral("ruleEditor.app"));
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return visibleWindow("ruleEditor") == nullptr; }));
}

// The settings page and the guide with the keyboard alone: switches toggle
// with Space and are stored, links open, the engine sheet opens and closes;
// the guide scrolls with the keys; and Space on re-run setup brings the
// onboarding back.
TEST_F(KeyboardUiTest, TheSettingsPageAndTheGuideWorkWithTheKeyboardAlone)
{
    auto root = openWithKeyboard();
    goTo(MainWindowTab::settings);
    const bool muted = storedSettings().muteAudioWhileRecording;
    ASSERT_TRUE(tabTo(QStringLiteral("settings.muteAudio"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return storedSettings().muteAudioWhileRecording == !muted; }));
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return storedSettings().muteAudioWhileRecording == muted; }));

    ASSERT_TRUE(tabTo(QStringLiteral("settings.launchAtLogin"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return login.registered; }));

    ASSERT_TRUE(tabTo(QStringLiteral("aiSection.change"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (sheet = QApplication::activeModalWidget()) != nullptr && sheet->isVisible() && focusIn(sheet);
    })) << focusedName().toStdString();
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return focusIn(root.get()); })) << focusedName().toStdString();

    ASSERT_TRUE(tabTo(QStringLiteral("settings.website"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened.first().path(), QStringLiteral("/"));

    // The guide: Tab reaches it and the keys scroll it.
    goTo(MainWindowTab::howToUse);
    auto* guide = qobject_cast<QScrollArea*>(root->mainWindow()->currentPage());
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(tabTo(guide->objectName())) << focusedName().toStdString();
    ASSERT_GT(guide->verticalScrollBar()->maximum(), 0);
    press(Qt::Key_End);
    EXPECT_EQ(guide->verticalScrollBar()->value(), guide->verticalScrollBar()->maximum());
    press(Qt::Key_Home);
    EXPECT_EQ(guide->verticalScrollBar()->value(), 0);

    goTo(MainWindowTab::settings);
    ASSERT_TRUE(tabTo(QStringLiteral("settings.rerunSetup"))) << focusedName().toStdString();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return !state.isOnboarded(); }));
}

namespace {

// A click of the real pointer, through the X server (what a popup's grab sees).
void clickOnScreen(QWidget* widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    QProcess xdotool;
    // (No --sync: it would wait for ever for a move to where the pointer already is.)
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    // Our windows answer the pointer meanwhile.
    waitUntil([&] { return xdotool.state() == QProcess::NotRunning; });
    QCoreApplication::processEvents();
}

// What the list tells a screen reader of its rows: names and descriptions.
std::pair<QStringList, QStringList> spokenRows(QListWidget* list)
{
    QStringList names, descriptions;
    // While no screen reader runs, Qt keeps a list's rows for the
    // accessibility layer past a change of the list (a running one has them
    // follow): the rows are read afresh, as a screen reader then meets them.
    if (QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(list); cached && !QAccessible::isActive())
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    for (int i = 0; face && i < face->childCount(); ++i)
        if (QAccessibleInterface* row = face->child(i); row && row->role() == QAccessible::ListItem) {
            names << row->text(QAccessible::Name);
            descriptions << row->text(QAccessible::Description);
        }
    return {names, descriptions};
}

}  // namespace

// The rules, corrections and snippets lists as a screen reader meets them:
// each row is named by its visible text (name or trigger, and whether it is
// on), its detail line is its description; a row's switch carries the row's
// name, and its Toggle action is stored like a click, the row saying so.
TEST_F(WindowUseUiTest, AScreenReaderHearsAndTurnsTheRowsOfTheEditingLists)
{
    store(Rule::make(QStringLiteral("Mail"), QStringLiteral("org.example.Mail"),
                     QStringLiteral("Write it as a letter.\nSign it.")));
    Rule zed = Rule::make(QStringLiteral("Zed"), QStringLiteral("org.example.Zed"), QStringLiteral("Short."));
    zed.isEnabled = false;
    store(zed);
    store(Correction::make(QStringLiteral("Casual"), QStringLiteral("Make it casual")));
    Correction formal = Correction::make(QStringLiteral("Formal"), QStringLiteral("Make it formal"));
    formal.isEnabled = false;
    store(formal);
    store(Snippet::make(QStringLiteral("addr"), QStringLiteral("1 Main Street")));
    Snippet sig = Snippet::make(QStringLiteral("sig"), QStringLiteral("Best regards"));
    sig.isEnabled = false;
    store(sig);
    auto enabledRule = [this](const QString& name) {
        const QList<Rule> all = context().fetch<Rule>().value();
        for (const Rule& r : all)
            if (r.name == name) return r.isEnabled;
        return true;
    };
    auto enabledCorrection = [this](const QString& name) {
        const QList<Correction> all = context().fetch<Correction>().value();
        for (const Correction& c : all)
            if (c.name == name) return c.isEnabled;
        return true;
    };
    auto enabledSnippet = [this](const QString& trigger) {
        const QList<Snippet> all = context().fetch<Snippet>().value();
        for (const Snippet& sn : all)
            if (sn.trigger == trigger) return sn.isEnabled;
        return true;
    };
    const QString on = uiText("list_row_on");
    const QString off = uiText("list_row_off");
    auto named = [](const QString& title, const QString& state) { return uiTextArg("list_row_name", {title, state}); };
    struct Case {
        MainWindowTab tab;
        const char* list;
        QString first, second;
        QStringList descriptions;
        std::function<bool(const QString&)> enabled;
    };
    const Case cases[] = {
        {MainWindowTab::rules,
         "rules.list",
         QStringLiteral("Mail"),
         QStringLiteral("Zed"),
         {QStringLiteral("Write it as a letter."), QStringLiteral("Short.")},
         enabledRule},
        {MainWindowTab::corrections,
         "corrections.list",
         QStringLiteral("Casual"),
         QStringLiteral("Formal"),
         {QStringLiteral("Make it casual"), QStringLiteral("Make it formal")},
         enabledCorrection},
        {MainWindowTab::snippets,
         "snippets.list",
         QStringLiteral("addr"),
         QStringLiteral("sig"),
         {QStringLiteral("1 Main Street"), QStringLiteral("Best regards")},
         enabledSnippet},
    };
    auto root = openMainWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        state.setMainWindowTab(c.tab);
        settle();
        auto* list = child<QListWidget>(root.get(), c.list);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(spokenRows(list).first, (QStringList{named(c.first, on), named(c.second, off)}));
        EXPECT_EQ(spokenRows(list).second, c.descriptions);
        // Every switch is found by walking down from the program's root, and
        // walking up from it leads back there, each element knowing its place.
        const AccessibleTree tree;
        for (auto* s : list->findChildren<ui::SwitchButton*>()) {
            EXPECT_TRUE(tree.contains(s)) << test::accessibleName(s).toStdString();
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(s);
            int depth = 0;
            for (QAccessibleInterface* up = face->parent(); up && depth < 30; face = up, up = up->parent(), ++depth) {
                const int index = up->indexOfChild(face);
                ASSERT_GE(index, 0) << AccessibleTree::describe(face).toStdString() << " is not a child of "
                                    << AccessibleTree::describe(up).toStdString();
                EXPECT_EQ(up->child(index), face);
            }
            EXPECT_EQ(face, QAccessible::queryAccessibleInterface(qApp));
        }
        // A row says whether it is on and turns with its Toggle action, as
        // does its switch; neither chooses the row.
        auto rowElement = [&](int i) { return QAccessible::queryAccessibleInterface(list)->child(i); };
        ASSERT_NE(rowElement(0), nullptr);
        EXPECT_EQ(rowElement(0)->role(), QAccessible::ListItem);
        EXPECT_TRUE(rowElement(0)->state().checkable);
        EXPECT_TRUE(rowElement(0)->state().checked);
        EXPECT_FALSE(rowElement(1)->state().checked);
        auto chosenRows = [list] {
            QList<int> rows;
            for (QListWidgetItem* item : list->selectedItems()) rows << list->row(item);
            return rows;
        };
        const QList<int> chosen = chosenRows();
        for (const bool expected : {false, true}) {
            ui::SwitchButton* toggle = nullptr;
            for (auto* s : list->findChildren<ui::SwitchButton*>())
                if (s->isVisible() && test::accessibleName(s) == c.first) toggle = s;
            ASSERT_NE(toggle, nullptr) << "no switch named " << c.first.toStdString();
            if (expected) {
                test::accessibleToggle(toggle);
            } else {
                QAccessibleActionInterface* actions = rowElement(0)->actionInterface();
                ASSERT_NE(actions, nullptr);
                ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
                actions->doAction(QAccessibleActionInterface::toggleAction());
            }
            EXPECT_TRUE(waitUntil([&] { return c.enabled(c.first) == expected; })) << expected;
            EXPECT_TRUE(waitUntil([&] {
                return spokenRows(list).first.value(0) == named(c.first, expected ? on : off);
            })) << spokenRows(list).first.join(u'|').toStdString();
            EXPECT_TRUE(waitUntil([&] { return rowElement(0)->state().checked == expected; }));
            EXPECT_EQ(chosenRows(), chosen);
        }
    }
}

// The switches of a list stay clear of its scroll bar and never move: the
// corrections at the smallest window, where the rows scroll, and the rules at
// the default size, before and after a switch is turned, and while rows are
// added until the bar comes.
TEST_F(WindowUseUiTest, ListRowsLeaveRoomForTheScrollBarAndNothingMoves)
{
    store(Correction::make(QStringLiteral("Correction 00"), QStringLiteral("A prompt")));
    store(Rule::make(QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Polite.")));
    auto root = openMainWindow();
    // Where each switch of the list sits, in the list's own coordinates.
    auto switches = [](QListWidget* list) {
        QList<QRect> out;
        for (int i = 0; i < list->count(); ++i)
            if (QWidget* row = list->itemWidget(list->item(i)))
                if (auto* s = row->findChild<ui::SwitchButton*>()) out << QRect(s->mapTo(list, QPoint()), s->size());
        return out;
    };
    auto clearOfTheBar = [](QListWidget* list, const QList<QRect>& places) {
        const QScrollBar* bar = list->verticalScrollBar();
        const QRect barRect = bar->isVisible() ? QRect(bar->mapTo(list, QPoint()), bar->size()) : QRect();
        const QRect viewport(list->viewport()->mapTo(list, QPoint()), list->viewport()->size());
        for (const QRect& place : places)
            if (place.intersects(barRect) || place.right() > viewport.right()) return false;
        return true;
    };

    // Corrections come while the page is shown, until the rows scroll.
    root->resize(600, 500);
    state.setMainWindowTab(MainWindowTab::corrections);
    settle();
    auto* corrections = child<QListWidget>(root.get(), "corrections.list");
    const QRect firstPlace = switches(corrections).value(0);
    for (int i = 1; i < 40 && !corrections->verticalScrollBar()->isVisible(); ++i) {
        store(Correction::make(QStringLiteral("Correction %1").arg(i, 2, 10, QLatin1Char('0')),
                               QStringLiteral("A prompt")));
        settle();
    }
    ASSERT_TRUE(corrections->verticalScrollBar()->isVisible());
    EXPECT_TRUE(clearOfTheBar(corrections, switches(corrections)));
    EXPECT_EQ(switches(corrections).value(0), firstPlace);
    for (int i = 40; i < 48; ++i)
        store(Correction::make(QStringLiteral("Correction %1").arg(i, 2, 10, QLatin1Char('0')),
                               QStringLiteral("A prompt")));

    for (const QSize size : {QSize(600, 500), QSize(1080, 720), QSize(600, 500)}) {
        SCOPED_TRACE(size.width());
        // The page made afresh at this size, then shown at the other size too.
        state.setMainWindowTab(MainWindowTab::status);
        settle();
        root->resize(size);
        settle();
        state.setMainWindowTab(MainWindowTab::corrections);
        settle();
        auto* list = child<QListWidget>(root.get(), "corrections.list");
        ASSERT_TRUE(list->verticalScrollBar()->isVisible()) << "the rows scroll";
        EXPECT_TRUE(clearOfTheBar(list, switches(list)));
        selectFirstRow(root.get());
        settle();
        EXPECT_TRUE(clearOfTheBar(list, switches(list)));
        shot(root.get(), QStringLiteral("window-corrections-scrolling-%1").arg(size.width()));
    }

    root->resize(1080, 720);
    state.setMainWindowTab(MainWindowTab::rules);
    settle();
    auto* rules = child<QListWidget>(root.get(), "rules.list");
    const QList<QRect> before = switches(rules);
    ASSERT_EQ(before.size(), 1);
    for (int turn = 0; turn < 3; ++turn) {
        ui::SwitchButton* toggle = rules->findChild<ui::SwitchButton*>();
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        EXPECT_EQ(switches(rules), before) << "after turn " << turn;
    }
    // Rules are added until the bar comes: the first switch stays where it was.
    for (int i = 0; i < 30 && !rules->verticalScrollBar()->isVisible(); ++i) {
        store(Rule::make(QStringLiteral("Rule %1").arg(i, 2, 10, QLatin1Char('0')),
                         QStringLiteral("org.example.R%1").arg(i), QStringLiteral("p")));
        settle();
        const QList<QRect> now = switches(rules);
        ASSERT_FALSE(now.isEmpty());
        EXPECT_EQ(now.first(), before.first()) << "with " << rules->count() << " rules";
        EXPECT_TRUE(clearOfTheBar(rules, now));
    }
    EXPECT_TRUE(rules->verticalScrollBar()->isVisible());
}

// The question before a deletion is wide enough for its title (with the
// program's name that the title bar adds) and shows the program's own mark,
// not the desktop's stock warning; the Notes detail shows its date on one line.
TEST_F(WindowUseUiTest, TheDeleteQuestionFitsItsTitleAndTheNoteDateItsLine)
{
    QGuiApplication::setApplicationDisplayName(uiText("app_name"));
    store(Rule::make(QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Polite.")));
    store(Correction::make(QStringLiteral("Formal"), QStringLiteral("Make it formal")));
    store(Snippet::make(QStringLiteral("addr"), QStringLiteral("1 Main Street")));
    addNote(QStringLiteral("A note"), berlinTime(2025, 9, 24, 9, 30));  // a long weekday and month
    auto root = openMainWindow();
    root->resize(1080, 720);
    const struct {
        MainWindowTab tab;
        const char* remove;
        const char* alert;
    } pages[] = {
        {MainWindowTab::rules, "rules.detail.delete", "rules.deleteAlert"},
        {MainWindowTab::corrections, "corrections.detail.delete", "corrections.deleteConfirmation"},
        {MainWindowTab::snippets, "snippets.detail.delete", "snippets.deleteConfirmation"},
        {MainWindowTab::notes, "notes.detail.delete", "notes.deleteAlert"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.alert);
        state.setMainWindowTab(page.tab);
        settle();
        selectFirstRow(root.get());
        settle();
        auto* remove = child<QAbstractButton>(root.get(), page.remove);
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(remove, Qt::LeftButton);
        QMessageBox* box = waitForAlert(QString::fromLatin1(page.alert));
        ASSERT_NE(box, nullptr);
        QFont bold = QApplication::font();
        bold.setBold(true);
        const QString titleBar =
            box->windowTitle() + QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(titleBar) + 100) << box->width();
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon) << "not a stock icon";
        EXPECT_FALSE(box->iconPixmap().isNull());
        if (page.tab == MainWindowTab::notes) {
            auto* date = child<QLabel>(root.get(), "notes.detail.date");
            EXPECT_LT(date->height(), 2 * date->fontMetrics().lineSpacing()) << date->text().toStdString();
            EXPECT_TRUE(LayoutAudit::problems(root.get()).isEmpty())
                << LayoutAudit::problems(root.get()).join(u'\n').toStdString();
        }
        if (!qEnvironmentVariableIsEmpty("QUILO_UI_SHOTS"))
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                qEnvironmentVariable("QUILO_UI_SHOTS")
                + QStringLiteral("/delete-question-%1.png").arg(QLatin1String(page.alert)));
        clickAlertButton(box, ui::kAlertCancelButton);
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    }
}

// One click on the sidebar while the translation note is open closes the
// note and changes the page; the note's own button only closes it. Three
// times over, with the real pointer.
TEST_F(KeyboardUiTest, OneClickOnTheSidebarClosesTheTranslationNoteAndChangesThePage)
{
    AppSettings settings = storedSettings();
    settings.language = QStringLiteral("en");
    context().update(settings);
    ASSERT_TRUE(context().save().has_value());
    auto root = openWithKeyboard();
    goTo(MainWindowTab::status);
    ASSERT_TRUE(waitUntil([&] { return engine->languageAvailability().contains(QStringLiteral("de")); }));
    settle();
    auto rowCentre = [&](MainWindowTab tab) { return sidebar->visualItemRect(sidebar->itemForTab(tab)).center(); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto* translation = child<QAbstractButton>(root.get(), "status.translation");
        ASSERT_TRUE(translation && translation->isVisible());
        clickOnScreen(translation, translation->rect().center());
        ASSERT_TRUE(waitUntil([] { return visibleWindow("status.translationInfo") != nullptr; }));
        // Its own button closes it, and nothing else.
        clickOnScreen(translation, translation->rect().center());
        ASSERT_TRUE(waitUntil([] { return visibleWindow("status.translationInfo") == nullptr; }));
        settle();
        EXPECT_EQ(visibleWindow("status.translationInfo"), nullptr) << "not opened again";
        clickOnScreen(translation, translation->rect().center());
        ASSERT_TRUE(waitUntil([] { return visibleWindow("status.translationInfo") != nullptr; }));

        clickOnScreen(sidebar->viewport(), rowCentre(MainWindowTab::history));
        EXPECT_TRUE(waitUntil([&] { return state.mainWindowTab() == MainWindowTab::history; }));
        EXPECT_TRUE(waitUntil([] { return visibleWindow("status.translationInfo") == nullptr; }));
        clickOnScreen(sidebar->viewport(), rowCentre(MainWindowTab::status));
        ASSERT_TRUE(waitUntil([&] { return state.mainWindowTab() == MainWindowTab::status; }));
        settle();
    }
}

// Every page, sheet, dialog and popover as a screen reader browses it: each
// control that takes the focus or is pressed has a name to say, no two
// buttons share one (the feedback sheet's ✕ and Cancel, the Whisper models'
// buttons), each choice of a segmented control says whether it is the chosen
// one, and what is open is in the tree (a popover's list as well as a window's).
TEST_F(KeyboardUiTest, AScreenReaderFindsANameForEveryControlAndTheStateOfEveryChoice)
{
    storeLongData();
    auto root = openWithKeyboard();
    auto click = [](QWidget* window, const char* name) {
        auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
        EXPECT_NE(button, nullptr) << "no " << name;
        if (button) QTest::mouseClick(button, Qt::LeftButton);
        settle();
    };
    auto page = [&](MainWindowTab tab) {
        return [&, tab]() -> QWidget* {
            state.setMainWindowTab(tab);
            settle();
            selectFirstRow(root.get());
            settle();
            return root.get();
        };
    };
    auto opened = [&](MainWindowTab tab, const char* opener, const char* window) {
        return [&, tab, opener, window]() -> QWidget* {
            page(tab)();
            click(root.get(), opener);
            EXPECT_TRUE(waitUntil([&] { return visibleWindow(window) != nullptr; })) << window;
            return visibleWindow(window);
        };
    };
    struct Screen {
        const char* name;
        std::function<QWidget*()> open;
        QStringList segmented;  // object names of the choices of a segmented control
        QStringList listed;     // object names the tree must hold
    };
    QList<Screen> screens;
    for (MainWindowTab tab : kAllMainWindowTabs) screens.append({mainWindowTabRawValue(tab), page(tab), {}, {}});
    screens.append({"new rule", opened(MainWindowTab::rules, "rules.add", "ruleEditor"), {}, {}});
    screens.append({"rule deletion", opened(MainWindowTab::rules, "rules.detail.delete", "rules.deleteAlert"), {}, {}});
    screens.append(
        {"new correction", opened(MainWindowTab::corrections, "corrections.new", "correctionEditor"), {}, {}});
    screens.append({"new snippet", opened(MainWindowTab::snippets, "snippets.new", "snippetEditor"), {}, {}});
    screens.append({"language model engine",
                    opened(MainWindowTab::settings, "aiSection.change", "aiSheet"),
                    {QStringLiteral("setup.tab.0"), QStringLiteral("setup.tab.1")},
                    {}});
    screens.append({"language picker",
                    opened(MainWindowTab::status, "status.language", "languagePicker"),
                    {},
                    {QStringLiteral("languagePicker.list"), QStringLiteral("languagePicker.search")}});
    screens.append({"feedback",
                    [&]() -> QWidget* {
                        Q_EMIT root->mainWindow()->feedbackRequested();
                        settle();
                        return visibleWindow("feedbackSheet");
                    },
                    {},
                    {}});

    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        QWidget* window = screen.open();
        ASSERT_NE(window, nullptr);
        const AccessibleTree tree;
        QStringList unnamed;
        QMultiHash<QString, QString> buttons;  // by name
        for (QAccessibleInterface* face : tree.controlsOf(window)) {
            const QString name = face->text(QAccessible::Name).trimmed();
            if (name.isEmpty()) unnamed << AccessibleTree::describe(face);
            if (qobject_cast<QAbstractButton*>(face->object())) buttons.insert(name, AccessibleTree::describe(face));
        }
        EXPECT_TRUE(unnamed.isEmpty()) << "no name: " << unnamed.join(QStringLiteral(", ")).toStdString();
        // Two buttons do two things: their names tell them apart.
        QStringList alike;
        for (const QString& name : buttons.uniqueKeys())
            if (!name.isEmpty() && buttons.count(name) > 1)
                alike << name + QStringLiteral(": ") + QStringList(buttons.values(name)).join(QStringLiteral(", "));
        EXPECT_TRUE(alike.isEmpty()) << "one name for several buttons:\n" << alike.join(u'\n').toStdString();
        for (const QString& name : screen.segmented) {
            auto* choice = window->findChild<QWidget*>(name);
            ASSERT_NE(choice, nullptr) << name.toStdString();
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(choice);
            ASSERT_TRUE(tree.contains(choice)) << name.toStdString();
            EXPECT_TRUE(face->state().checkable || face->state().selectable) << name.toStdString();
        }
        int chosen = 0;
        for (const QString& name : screen.segmented)
            if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window->findChild<QWidget*>(name)))
                chosen += face->state().checked || face->state().selected;
        if (!screen.segmented.isEmpty()) {
            EXPECT_EQ(chosen, 1) << "one choice says it is chosen";
        }
        for (const QString& name : screen.listed) {
            QObject* object = window->objectName() == name ? window : window->findChild<QObject*>(name);
            ASSERT_NE(object, nullptr) << name.toStdString();
            EXPECT_TRUE(tree.contains(object)) << name.toStdString() << " is not in the tree";
        }
        shot(window, QStringLiteral("accessible-%1").arg(QString::fromLatin1(screen.name)));
        if (window != root.get()) {
            if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->reject();
            else
                window->close();
            settle();
        }
    }
}

// Return presses the focused button as Space does, on a page, in a sheet and
// on a tool button, and arrows do not move the focus off a lone button; in a
// sheet's field Return is Save. Whichever way a sheet
// closes, the focus comes back to the button that opened it, in the active
// main window.
TEST_F(KeyboardUiTest, ReturnPressesWhatSpacePressesAndAClosedSheetGivesTheFocusBack)
{
    addNote(QStringLiteral("Note to copy"), now.addSecs(-60));
    auto root = openWithKeyboard();
    auto focusOn = [](QWidget* window, const char* name) {
        auto* w = window->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << "no " << name;
        if (!w) return;
        w->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(waitUntil([&] { return focused() == w; })) << name;
    };
    auto snippetCount = [this] { return context().fetch<Snippet>().value().size(); };
    // Arrows on a lone button leave the focus there (not off to the sidebar, and on to another page).
    goTo(MainWindowTab::rules);
    focusOn(root.get(), "rules.empty.create");
    for (const int arrow : {int(Qt::Key_Down), int(Qt::Key_Down), int(Qt::Key_Right), int(Qt::Key_Up)}) press(arrow);
    EXPECT_EQ(focusedName(), QStringLiteral("rules.empty.create"));
    EXPECT_EQ(state.mainWindowTab(), MainWindowTab::rules);
    for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        SCOPED_TRACE(key);
        // The empty Rules page's Create Rule opens the sheet.
        goTo(MainWindowTab::rules);
        focusOn(root.get(), "rules.empty.create");
        press(key);
        ASSERT_TRUE(waitUntil([&] { return visibleWindow("ruleEditor") != nullptr; }));
        // Closed by the keyboard: the window and its button have the focus again.
        QTest::keyClick(visibleWindow("ruleEditor"), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return visibleWindow("ruleEditor") == nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == root.get(); }));
        EXPECT_TRUE(waitUntil([&] { return focusedName() == QLatin1String("rules.empty.create"); }))
            << focusedName().toStdString();

        // Notes' Copy copies.
        goTo(MainWindowTab::notes);
        selectFirstRow(root.get());
        settle();
        ui::copyPlainText(QString());
        focusOn(root.get(), "notes.detail.copy");
        press(key);
        EXPECT_TRUE(waitUntil([] { return clipboardSeenByXclip() == QLatin1String("Note to copy"); }));

        // New Snippet's Save saves, and a closed sheet gives the focus back to New Snippet.
        goTo(MainWindowTab::snippets);
        auto* empty = root->findChild<QWidget*>(QStringLiteral("snippets.empty.new"));
        focusOn(root.get(), empty && empty->isVisible() ? "snippets.empty.new" : "snippets.new");
        const QString opener = focusedName();
        press(key);
        ASSERT_TRUE(waitUntil([&] { return visibleWindow("snippetEditor") != nullptr; }));
        QWidget* sheet = visibleWindow("snippetEditor");
        const qsizetype before = snippetCount();
        focusOn(sheet, "snippetEditor.trigger");
        QTest::keyClicks(focused(), QStringLiteral("sig%1").arg(key));
        focusOn(sheet, "snippetEditor.expansion");
        QTest::keyClicks(focused(), QStringLiteral("Best regards"));
        focusOn(sheet, "snippetEditor.save");
        press(key);
        EXPECT_TRUE(waitUntil([&] { return snippetCount() == before + 1; }));
        EXPECT_TRUE(waitUntil([&] { return visibleWindow("snippetEditor") == nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == root.get(); }));
        QWidget* openerNow = root->findChild<QWidget*>(opener);
        if (openerNow && openerNow->isVisible()) {
            EXPECT_TRUE(waitUntil([&] { return focused() == openerNow; })) << focusedName().toStdString();
        } else {
            EXPECT_TRUE(waitUntil([&] { return focused() && root->isAncestorOf(focused()); }));
        }

        // The feedback sheet's close button (a tool button) closes it.
        Q_EMIT root->mainWindow()->feedbackRequested();
        ASSERT_TRUE(waitUntil([&] { return visibleWindow("feedbackSheet") != nullptr; }));
        focusOn(visibleWindow("feedbackSheet"), "feedbackCloseButton");
        press(key);
        EXPECT_TRUE(waitUntil([&] { return visibleWindow("feedbackSheet") == nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == root.get(); }));
    }

    // Return in a sheet's field is Save.
    goTo(MainWindowTab::snippets);
    focusOn(root.get(), "snippets.new");
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return visibleWindow("snippetEditor") != nullptr; }));
    QWidget* sheet = visibleWindow("snippetEditor");
    const qsizetype before = snippetCount();
    focusOn(sheet, "snippetEditor.expansion");
    QTest::keyClicks(focused(), QStringLiteral("Kind regards"));
    focusOn(sheet, "snippetEditor.trigger");
    QTest::keyClicks(focused(), QStringLiteral("kr"));
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return snippetCount() == before + 1; }));
}

// The About rows of the settings (Website, Privacy Policy, Terms) mark the
// focus with a ring that stands out from the page: 3:1 at least.
TEST_F(KeyboardUiTest, TheAboutRowsMarkTheFocusClearly)
{
    auto root = openWithKeyboard();
    goTo(MainWindowTab::settings);
    QList<QAbstractButton*> rows;
    for (const char* name : {"settings.website", "settings.privacyPolicy", "settings.terms"})
        if (auto* row = root->findChild<QAbstractButton*>(QString::fromLatin1(name))) rows << row;
    ASSERT_FALSE(rows.isEmpty());
    for (QAbstractButton* row : rows) {
        SCOPED_TRACE(row->objectName().toStdString());
        for (QWidget* up = row->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(row);
        row->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return focused() == row; }));
        settle();
        const QImage marked = onScreen(row);
        row->clearFocus();
        settle();
        EXPECT_GE(strongestChange(onScreen(row), marked), 3.0);
    }
}
