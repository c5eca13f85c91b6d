#include "desktop/model/Correction.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/LayoutAudit.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/feedback/FeedbackSheet.h"
#include "desktop/ui/status/LanguagePicker.h"
#include "desktop/model/SupportedLanguage.h"
#include "platform/workspace/UrlOpener.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/OnboardingPage.h"
#include "desktop/ui/window/Sidebar.h"
#include "desktop/ui/window/WindowRoot.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace quilo;
using namespace quilo::test;

namespace {

// The main window with long, awkward data in every page, used as a user
// would: at the smallest size the window allows, and with the keyboard alone.
class WindowUseUiTest : public UiFixture {
protected:
    std::unique_ptr<ui::WindowRoot> openMainWindow()
    {
        state.setIsOnboarded(true);
        ui::WindowRootOptions options;
        options.clock = clock();
        options.quit = [] {};
        auto root = std::make_unique<ui::WindowRoot>(state, *container, preferences, options);
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return root;
    }
    template <typename T>
    void store(T record)
    {
        context().insert(record);
        ASSERT_TRUE(context().save().has_value());
    }
    void storeLongData()
    {
        const QString longWords = QStringLiteral("A dictation that runs on and on about the quarterly report and everything in it ").repeated(6);
        addRecording(QStringLiteral("First line of a dictation\nsecond line\nthird line\n") + longWords, now.addSecs(-60));
        addRecording(QStringLiteral("Unbroken").repeated(40), now.addSecs(-120));
        addNote(longWords, now.addSecs(-30));
        addNote(QStringLiteral("A note whose text nearly fills one line of the list"), now.addSecs(-90));
        store(Rule::make(QStringLiteral("Rule with a very long name for a very particular application"),
                         QStringLiteral("org.example.VeryLongApplicationIdentifierThatGoesOn"), longWords));
        store(Rule::make(QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Write it as a polite letter.\nSign it.")));
        store(Correction::make(QStringLiteral("A correction with a name long enough to push every switch aside"), longWords));
        store(Snippet::make(QStringLiteral("averyveryverylongtriggerword"), longWords));
    }
    // The first row of the page's list that can be chosen, made current.
    static void selectFirstRow(QWidget* root)
    {
        for (auto* list : root->findChildren<QListWidget*>()) {
            if (!list->isVisible() || list->objectName() == QLatin1String("sidebar")) continue;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->flags() & Qt::ItemIsSelectable) {
                    list->setCurrentRow(i);
                    break;
                }
        }
        QCoreApplication::processEvents();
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
                auto* list = root->findChild<QListWidget*>(QString::fromLatin1(name));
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

    // A rule's switch: Space toggles it, and again, and the focus stays on it.
    ASSERT_TRUE(tabTo(QStringLiteral("rules.row.toggle"))) << focusedName().toStdString();
    const QString ruleId = focused()->property("ruleId").toString();
    for (const bool expected : {false, true, false}) {
        press(Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] {
            const QList<Rule> rules = context().fetch<Rule>().value();
            for (const Rule& r : rules)
                if (r.id.toString() == ruleId) return r.isEnabled == expected;
            return false;
        })) << "toggled to " << expected;
        settle();
        ASSERT_NE(focused(), nullptr);
        EXPECT_EQ(focusedName(), QStringLiteral("rules.row.toggle"));
        EXPECT_EQ(focused()->property("ruleId").toString(), ruleId);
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
        const QColor unmarked = picker.list()->viewport()->grab().toImage().pixelColor(row.left() + 2, row.center().y());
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
        EXPECT_TRUE(LayoutAudit::problems(&sheet).isEmpty()) << LayoutAudit::problems(&sheet).join(QLatin1Char('\n')).toStdString();
        opener.succeeds = true;
        press(Qt::Key_Return, Qt::ControlModifier);
        EXPECT_FALSE(sheet.isVisible());
    }
}
