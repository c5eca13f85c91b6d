/*
 * Drives the rules page, its editor and the application chooser through real widgets, and compares
 * what they show with the stored rules and with the mirror that answers prompt lookups. Tests
 * usually seed the store directly, open a page on the fixture's shared mirror and provider, and
 * then act by clicks and keys. Storing a rule directly leaves the mirror alone; a write made
 * through the page reaches it. The chooser blocks its caller, so its action has to be armed before
 * it opens, while alerts are awaited after the click that raises them. Failure tests put a fault
 * over the library file for a limited scope, then check that widgets, store and mirror still
 * agree.
 */
#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/LibraryUiSupport.h"
#include "desktop/ui/PlainTextCheck.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/rules/AppIcon.h"
#include "desktop/ui/rules/RuleEditor.h"
#include "desktop/ui/rules/RulesPage.h"
#include "desktop/ui/status/StatusPage.h"
#include "desktop/ui/window/MainWindowView.h"
#include "platform/secrets/FakeSecretStore.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/AIFixture.h"
#include "support/TestReceiver.h"

#include <QPlainTextEdit>
#include <QTimer>

using namespace quilo;
using namespace quilo::test;
using ui::RuleEditorSheet;
using ui::RulesPage;

namespace {
// Puts an entry where the user's applications are looked up, replacing one of the same name. The
// file name without ".desktop" becomes the application's id. Call it before building the page or
// provider that is to find the entry.
void writeDesktopEntry(const QString& fileName, const QByteArray& body)
{
    const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + fileName);
    // A failed assertion leaves only this helper; the calling test goes on without the entry.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(body);
}

// Runs `action` on the top-level widget of this type and name once it is shown
// (for dialogs that run their own event loop).
template <typename T>
void whenShown(const QString& name, std::function<void(T*)> action)
{
    // It has no parent, so the tick that finds the widget also has to free it.
    auto* timer = new QTimer;
    timer->setInterval(20);
    // Everything is captured by value because this function returns before the first tick.
    // Whatever `action` itself refers to must live until the widget has been shown.
    QObject::connect(timer, &QTimer::timeout, [timer, name, action] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<T*>(w);
            if (found && found->objectName() == name && found->isVisible()) {
                // Stopped before the action runs, since the action may spin the event loop and
                // would otherwise be started again. The timer is inside its own signal here, so it
                // is freed with deleteLater() and not at once.
                timer->stop();
                timer->deleteLater();
                action(found);
                // The action may have closed or destroyed windows, so the rest of the list is not
                // looked at.
                return;
            }
        }
    });
    timer->start();
}

// Fixture whose mirror and provider outlive the pages, which are locals of the test bodies and
// hold only pointers to both. Tests that need other services change the copy that services()
// returns.
class RulesPageUiTest : public UiFixture {
protected:
    // Shows the page at a fixed size, because mouse clicks are sent to real positions in it. The
    // caller owns the page.
    std::unique_ptr<RulesPage> openPage(RulesPage::Services services)
    {
        ui::PageContext pageContext{state, context(), preferences, clock()};
        auto page = std::make_unique<RulesPage>(pageContext, std::move(services));
        page->resize(900, 600);
        page->show();
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }
    // Sets neither an engine nor a banner factory; the banner test adds those itself.
    RulesPage::Services services()
    {
        RulesPage::Services s;
        s.settings = &mirror;
        s.windows = &provider;
        return s;
    }
    // Null when the page has no editor, which the tests use as the sign that the sheet has closed.
    RuleEditorSheet* editor(QWidget* page) { return page->findChild<RuleEditorSheet*>(QStringLiteral("ruleEditor")); }
    // Reads the names from the row widgets from top to bottom, so comparing the result checks the
    // sorting as well as the content.
    QStringList listedNames(QWidget* page)
    {
        QStringList out;
        auto* list = page->findChild<QListWidget*>(QStringLiteral("rules.list"));
        for (int i = 0; i < list->count(); ++i)
            out << list->itemWidget(list->item(i))->findChild<QLabel*>(QStringLiteral("rules.row.name"))->text();
        return out;
    }
    // Finds push buttons and switches alike by their object name. Events already queued run before
    // it returns, but an effect that takes longer still needs waitUntil().
    void click(QWidget* root, const char* name)
    {
        auto* button = root->findChild<QAbstractButton*>(QString::fromLatin1(name));
        // Ends only this helper; the test carries on after a missing button.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // Fetches anew on each call, so it can be polled inside waitUntil() for a change made by the
    // page.
    Rule storedRule(const QUuid& id)
    {
        const QList<Rule> rules = context().fetch<Rule>().value();
        for (const Rule& r : rules)
            if (r.id == id) return r;
        // An id that is not stored gives a default rule and no failure.
        return {};
    }
    // Goes through the context alone, so the mirror does not learn of the rule here. The returned
    // copy keeps the id and the times for later comparison.
    Rule storeRule(const char* name, const char* target, const char* prompt)
    {
        Rule r = Rule::make(QString::fromUtf8(name), QString::fromUtf8(target), QString::fromUtf8(prompt));
        context().insert(r);
        EXPECT_TRUE(context().save().has_value());
        return r;
    }

    // The switch of the first rule listed on `page`.
    QAbstractButton* firstToggle(QWidget* page)
    {
        // Looked up on each call, so a caller need not rely on a row widget surviving a change.
        // The list must have at least one row.
        auto* list = child<QListWidget>(page, "rules.list");
        return list->itemWidget(list->item(0))->findChild<QAbstractButton*>(QStringLiteral("rules.row.toggle"));
    }
    // The main window with the rules page alone, and that page shown.
    ui::PageFactories rulesOnly()
    {
        state.setIsOnboarded(true);
        ui::PageFactories pages;
        // Runs when the window asks for the page, so the fixture must still be alive by then. The
        // new page is handed over without an owner.
        pages[MainWindowTab::rules] = [this](const ui::PageContext& c) { return new RulesPage(c, services()); };
        return pages;
    }
    QWidget* showRules(ui::MainWindowView& window)
    {
        window.resize(1000, 700);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The tab is switched only after the window is exposed, and the queued events then run so
        // that currentPage() is the new page.
        state.setMainWindowTab(MainWindowTab::rules);
        QCoreApplication::processEvents();
        QWidget* page = window.currentPage();
        // A page other than the rules page is reported as null, so the callers' ASSERT_NE catches
        // a failed switch.
        return page && page->objectName() == QLatin1String("rules") ? page : nullptr;
    }

    // Starts with no rules. It is filled by writes made through a page, by showing the status page
    // or by a direct sync().
    SettingsManager mirror;
    platform::X11FrontmostApplicationProvider provider;
};
}  // namespace

// A rule made with the chooser for another program's window stores the id
// that the frontmost-application provider reports for that window, so the
// dictation road finds its prompt when that window has the focus. The entry's
// id (org.example.RuleTarget) differs from the window class on purpose.
TEST_F(RulesPageUiTest, RuleChosenFromAnOpenWindowAppliesToThatWindow)
{
    writeDesktopEntry(
        QStringLiteral("org.example.RuleTarget.desktop"),
        "[Desktop Entry]\nType=Application\nName=Rule Target\nStartupWMClass=QuiloRuleTarget\nExec=false\n");
    platform::X11FrontmostApplicationProvider windows;  // reads the entry written above
    // The window has to be open before the chooser is, or it would not be among those offered.
    TestReceiver receiver;
    ASSERT_TRUE(receiver.start({.windowClass = QStringLiteral("QuiloRuleTarget")}));

    RulesPage::Services s = services();
    // Only the provider is replaced; the settings still point to the fixture's mirror, which is
    // asked for the prompt at the end.
    s.windows = &windows;
    auto page = openPage(s);
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("rules.empty"))->isVisible());
    EXPECT_EQ(child<QStackedWidget>(page.get(), "rules.detailPane")->currentWidget()->objectName(),
              QStringLiteral("rules.placeholder"));
    expectNoBareKeys(page.get());

    click(page.get(), "rules.empty.create");
    RuleEditorSheet* sheet = editor(page.get());
    ASSERT_NE(sheet, nullptr);
    // Neither an application nor a prompt has been given yet, so there is nothing to save.
    EXPECT_FALSE(child<QAbstractButton>(sheet, "ruleEditor.save")->isEnabled());
    EXPECT_EQ(child<QLabel>(sheet, "ruleEditor.appName")->text(), uiText("choose_app"));

    QString offered;
    // Armed before the click on the application button, as that click does not return until the
    // chooser is closed. That is also why `offered` can be captured by reference and read right
    // afterwards.
    whenShown<ui::ApplicationChooser>(QStringLiteral("appChooser"), [&](ui::ApplicationChooser* chooser) {
        QListWidget* list = chooser->list();
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text() == QStringLiteral("Rule Target")) {
                // The row's text is the display name, here "Rule Target"; the id that gets stored
                // is kept apart under kIdRole.
                offered = list->item(i)->data(ui::ApplicationChooser::kIdRole).toString();
                list->setCurrentRow(i);
                break;
            }
        }
        QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("appChooser.choose")), Qt::LeftButton);
    });
    click(sheet, "ruleEditor.app");
    EXPECT_EQ(offered, QStringLiteral("org.example.RuleTarget"));
    EXPECT_EQ(child<QLabel>(sheet, "ruleEditor.appName")->text(), QStringLiteral("Rule Target"));
    // The blanks at both ends are typed on purpose: the detail pane and the mirror must later give
    // the prompt without them.
    child<QPlainTextEdit>(sheet, "ruleEditor.prompt")->setPlainText(QStringLiteral("  Answer like a pirate.\t"));
    ASSERT_TRUE(child<QAbstractButton>(sheet, "ruleEditor.save")->isEnabled());
    click(sheet, "ruleEditor.save");
    // The sheet may go a moment after the click, so its absence is waited for and not checked at
    // once.
    ASSERT_TRUE(waitUntil([&] { return editor(page.get()) == nullptr; }));

    // Stored, listed, selected and mirrored.
    EXPECT_EQ(listedNames(page.get()), QStringList{"Rule Target"});
    const auto stored = context().fetch<Rule>().value();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().target, QStringLiteral("org.example.RuleTarget"));
    // The new rule is selected without a click on its row.
    EXPECT_EQ(page->selectedId(), stored.first().id);
    EXPECT_EQ(child<QLabel>(page.get(), "rules.detail.prompt")->text(), QStringLiteral("Answer like a pirate."));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("rules.detail.updated")), nullptr)
        << "a new rule was never updated";

    // The window of that program has the focus: the provider names it by the
    // stored id and the mirror answers with the rule's prompt.
    ASSERT_TRUE(receiver.waitActive());
    // Asks the fixture's provider and not `windows`, which the chooser used, so two separate
    // providers have to agree on the id.
    const auto front = provider.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->windowClass, QStringLiteral("QuiloRuleTarget"));
    EXPECT_EQ(mirror.getPromptForContext(front->applicationId), QStringLiteral("Answer like a pirate."));
    shot(page.get(), QStringLiteral("rules-page"));
}

// Switching, editing and deleting are stored at once and reach the mirror;
// the row follows the stored value.
TEST_F(RulesPageUiTest, ToggleEditAndDeleteReachTheMirror)
{
    // Stored in reverse order of name, so that the list below shows sorting and not the order of
    // insertion.
    storeRule("Zed", "zed", "zed prompt");
    const Rule kate = storeRule("Kate", "org.kde.kate", "formal");
    auto page = openPage(services());
    EXPECT_EQ(listedNames(page.get()), (QStringList{"Kate", "Zed"}));
    EXPECT_TRUE(mirror.rules().isEmpty()) << "showing the page syncs nothing";

    auto* toggle = firstToggle(page.get());
    ASSERT_TRUE(toggle->isChecked());
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return !storedRule(kate.id).isEnabled; }));
    // A rule that is switched off does not count in the lookup, which then falls back to the
    // default prompt.
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.kde.kate")), mirror.defaultPrompt());
    // Switching is not an edit, so the time of the last update must not move.
    EXPECT_EQ(storedRule(kate.id).updatedAt, kate.updatedAt);
    firstToggle(page.get())->click();
    ASSERT_TRUE(waitUntil(
        [&] { return mirror.getPromptForContext(QStringLiteral("org.kde.kate")) == QStringLiteral("formal"); }));

    // Edit: a rename moves the rule in the list; the selection stays.
    auto* list = child<QListWidget>(page.get(), "rules.list");
    // Item views take mouse events on their viewport, and visualItemRect() is in its coordinates,
    // so the click goes there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(page->selectedId(), kate.id);
    click(page.get(), "rules.detail.edit");
    RuleEditorSheet* sheet = editor(page.get());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(child<QLabel>(sheet, "ruleEditor.title")->text(), uiText("edit_rule"));
    // Sets the target and the shown name directly, without opening the chooser and its own event
    // loop.
    sheet->setApplication({QStringLiteral("org.kde.kwrite"), QStringLiteral("Writer")});
    child<QPlainTextEdit>(sheet, "ruleEditor.prompt")->setPlainText(QStringLiteral("casual"));
    click(sheet, "ruleEditor.save");
    ASSERT_TRUE(waitUntil([&] { return listedNames(page.get()) == QStringList({"Writer", "Zed"}); }));
    EXPECT_EQ(page->selectedId(), kate.id);
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("rules.detail.updated")), nullptr);
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.kde.kwrite")), QStringLiteral("casual"));
    // The edit moved the rule to another target, so the old one must no longer find a prompt: the
    // same rule is changed, not copied.
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.kde.kate")), mirror.defaultPrompt());

    // Delete: "cancel" keeps it; "delete" clears the selection and the rule.
    click(page.get(), "rules.detail.delete");
    // This question does not block the click that raised it, so it can be awaited and answered
    // afterwards, without whenShown().
    QMessageBox* box = waitForAlert(QStringLiteral("rules.deleteAlert"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Writer")))
        << box->informativeText().toStdString() << "|" << box->text().toStdString();
    clickAlertButton(box, ui::kAlertCancelButton);
    EXPECT_EQ(context().fetch<Rule>().value().size(), 2);
    click(page.get(), "rules.detail.delete");
    box = waitForAlert(QStringLiteral("rules.deleteAlert"));
    ASSERT_NE(box, nullptr);
    clickAlertButton(box, ui::kAlertConfirmButton);
    // The row goes after the confirmation, so the checks on selection, pane and mirror wait for
    // it.
    ASSERT_TRUE(waitUntil([&] { return listedNames(page.get()) == QStringList{"Zed"}; }));
    EXPECT_FALSE(page->selectedId().has_value());
    EXPECT_EQ(child<QStackedWidget>(page.get(), "rules.detailPane")->currentWidget()->objectName(),
              QStringLiteral("rules.placeholder"));
    EXPECT_EQ(mirror.rules().size(), 1);
}

// Rows show the icon of the rule's application from its desktop entry, and
// the "app" symbol for an application that is not installed.
TEST_F(RulesPageUiTest, RowIconsComeFromTheDesktopEntryElseTheFallback)
{
    // Icon= may hold an absolute path, so a picture saved in the test's directory makes the result
    // independent of the installed icon themes.
    const QString iconPath = dirPath() + QStringLiteral("/editor.png");
    QPixmap picture(32, 32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(iconPath));
    writeDesktopEntry(QStringLiteral("org.example.Painted.desktop"),
                      "[Desktop Entry]\nName=Painted\nIcon=" + iconPath.toUtf8() + "\nStartupWMClass=PaintedWin\n");
    // The leading letters fix the order of the rows. A is found by the entry's id; B by the window
    // class, although its case differs from PaintedWin; C names no entry and D has no target, so
    // both fall back.
    storeRule("A installed", "org.example.Painted", "p");
    storeRule("B by class", "paintedwin", "p");
    storeRule("C missing", "org.example.Missing", "p");
    storeRule("D empty", "", "p");
    auto page = openPage(services());
    auto* list = child<QListWidget>(page.get(), "rules.list");
    ASSERT_EQ(list->count(), 4);
    QList<bool> fallback;
    for (int i = 0; i < list->count(); ++i)
        fallback << list->itemWidget(list->item(i))
                        ->findChild<ui::AppIconView*>(QStringLiteral("rules.row.icon"))
                        ->isFallback();
    // Rows A to D in turn: two real icons, then two fallbacks.
    EXPECT_EQ(fallback, (QList<bool>{false, false, true, true}));
}

// The banner stands above the page while no polishing engine is set up and
// goes as soon as one is.
TEST_F(RulesPageUiTest, TheBannerFollowsTheEngine)
{
    // The engine gets preferences and secrets of its own, declared before the page so that they
    // outlive it.
    platform::FakePreferences aiPreferences;
    platform::FakeSecretStore secrets;
    KeychainStore keychain{secrets};
    AISettings aiSettings{aiPreferences, keychain};
    AIEngine ai{aiSettings};
    RulesPage::Services s = services();
    s.ai = &ai;
    // The factory gives the label no object name, so finding it as "rules.banner" shows that the
    // page named and placed what it was given. The second argument is not used.
    s.makeBanner = [](const QString& title, const QString&) { return new QLabel(title); };
    auto page = openPage(s);
    auto* banner = child<QLabel>(page.get(), "rules.banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), uiText("rules_needs_ai"));

    // No server is started for this address, as setting up the engine is enough. No wait follows,
    // so the banner has to be hidden by the time the helper returns.
    ASSERT_TRUE(test::useLocalOpenAIEndpoint(aiSettings, ai, QStringLiteral("http://127.0.0.1:9/v1")));
    EXPECT_FALSE(banner->isVisible());
}

// Every write of the page and its editor can fail for real (a file size limit,
// another file in the library's place). Each is logged and told in a window
// that names what was not saved and why; the editor stays open with what was
// typed, the switch springs back, a rule whose delete failed stays shown; the
// library and the mirror keep what was stored.
TEST_F(RulesPageUiTest, AFailedWriteIsToldAndLosesNothing)
{
    // This copy is the reference for the end of each round, when the stored rule must still equal
    // it.
    const Rule kate = storeRule("Kate", "org.kde.kate", "formal");
    auto page = openPage(services());
    // List, switch and row position are looked up on each use, because the list may be refilled
    // between the steps.
    const auto list = [&] { return child<QListWidget>(page.get(), "rules.list"); };
    const auto toggle = [&] {
        return list()->itemWidget(list()->item(0))->findChild<QAbstractButton*>(QStringLiteral("rules.row.toggle"));
    };
    const auto selectFirst = [&] {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(list()->item(0)).center());
    };

    // Both kinds of fault go through the same steps. A round ends with Kate as the only rule,
    // enabled and unchanged, which is the state the next one starts from.
    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        // One capture for each round, so that a message logged in the first can't satisfy the
        // second.
        LogCapture logs;

        {
            // The fault ends with this block. The failure window is checked inside it because the
            // check compares the reason shown with this fault.
            StoreFault fault(kind, storePath());
            toggle()->click();
            // Kate was on before the click, so the detail text is the one for a rule that stays
            // on.
            expectStoreFailureTold(page.get(), "rules.failure", "rule_toggle_failed",
                                   uiTextArg("rule_stays_on_detail", {QStringLiteral("Kate")}), fault);
        }
        EXPECT_TRUE(toggle()->isChecked()) << "the switch springs back";
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save rule toggle: ")));

        selectFirst();
        ASSERT_EQ(page->selectedId(), kate.id);
        click(page.get(), "rules.detail.edit");
        // Becomes null when the sheet is destroyed, so open and closed can be told apart without
        // touching a dead object.
        QPointer<RuleEditorSheet> sheet = editor(page.get());
        ASSERT_TRUE(sheet);
        sheet->setApplication({QStringLiteral("org.kde.kwrite"), QStringLiteral("Writer")});
        child<QPlainTextEdit>(sheet, "ruleEditor.prompt")->setPlainText(QStringLiteral("casual"));
        {
            // Put in place only now, so that opening the sheet and typing run against a working
            // library and the save alone fails.
            StoreFault fault(kind, storePath());
            click(sheet, "ruleEditor.save");
            // The window names the rule as stored, "Kate", although the sheet already says
            // "Writer".
            expectStoreFailureTold(sheet, "ruleEditor.failure", "rule_save_failed",
                                   uiTextArg("rule_edit_failed_detail", {QStringLiteral("Kate")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save rule edit: ")));
        ASSERT_TRUE(sheet) << "the sheet stays open";
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->appBundleId(), QStringLiteral("org.kde.kwrite"));
        EXPECT_EQ(child<QLabel>(sheet, "ruleEditor.appName")->text(), QStringLiteral("Writer"));
        EXPECT_EQ(child<QPlainTextEdit>(sheet, "ruleEditor.prompt")->toPlainText(), QStringLiteral("casual"));
        // The list and the detail pane show the stored rule, not the text still waiting in the
        // sheet.
        EXPECT_EQ(listedNames(page.get()), QStringList{"Kate"});
        EXPECT_EQ(child<QLabel>(page.get(), "rules.detail.prompt")->text(), QStringLiteral("formal"));
        click(sheet, "ruleEditor.cancel");
        // The old sheet must be gone before the next one opens, since editor() looks it up by name
        // and could find the wrong one.
        ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));

        click(page.get(), "rules.add");
        QPointer<RuleEditorSheet> adding = editor(page.get());
        ASSERT_TRUE(adding);
        adding->setApplication({QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor")});
        child<QPlainTextEdit>(adding, "ruleEditor.prompt")->setPlainText(QStringLiteral("plain"));
        {
            StoreFault fault(kind, storePath());
            click(adding, "ruleEditor.save");
            // A new rule has no stored name yet, so the window uses that of the chosen
            // application.
            expectStoreFailureTold(adding, "ruleEditor.failure", "rule_save_failed",
                                   uiTextArg("rule_add_failed_detail", {QStringLiteral("Text Editor")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save new rule: ")));
        ASSERT_TRUE(adding) << "the sheet stays open";
        EXPECT_TRUE(adding->isVisible());
        EXPECT_EQ(adding->appBundleId(), QStringLiteral("org.gnome.TextEditor"));
        EXPECT_EQ(child<QPlainTextEdit>(adding, "ruleEditor.prompt")->toPlainText(), QStringLiteral("plain"));
        EXPECT_EQ(listedNames(page.get()), QStringList{"Kate"});
        // A failed addition must not take the selection away from Kate.
        EXPECT_EQ(page->selectedId(), kate.id);
        // Once the library takes writes again, the same sheet saves what was typed.
        click(adding, "ruleEditor.save");
        ASSERT_TRUE(waitUntil([&] { return adding.isNull(); }));
        EXPECT_EQ(listedNames(page.get()), (QStringList{"Kate", "Text Editor"}));
        // Counts by SQL and not through the fetched rules, so the typed prompt is shown to be in
        // the table itself.
        EXPECT_EQ(rawValue(QStringLiteral("SELECT count(*) FROM rule WHERE target = 'org.gnome.TextEditor' "
                                          "AND prompt = 'plain'")),
                  1);
        // Takes the added rule out again, so that the delete step and the next round find Kate
        // alone. This goes through the context and not the page, whose list has to follow by
        // itself.
        const QList<Rule> all = context().fetch<Rule>().value();
        for (const Rule& added : all)
            if (added.id != kate.id) context().remove(added);
        ASSERT_TRUE(context().save().has_value());
        ASSERT_TRUE(waitUntil([&] { return listedNames(page.get()) == QStringList{"Kate"}; }));

        selectFirst();
        ASSERT_EQ(page->selectedId(), kate.id);
        {
            // Asking the question writes nothing, so the fault can already be in place; the
            // failure comes with the confirmation.
            StoreFault fault(kind, storePath());
            click(page.get(), "rules.detail.delete");
            QMessageBox* confirm = waitForAlert(QStringLiteral("rules.deleteAlert"));
            ASSERT_NE(confirm, nullptr);
            clickAlertButton(confirm, ui::kAlertConfirmButton);
            expectStoreFailureTold(page.get(), "rules.failure", "rule_delete_failed",
                                   uiTextArg("rule_delete_failed_detail", {QStringLiteral("Kate")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save after rule delete: ")));
        EXPECT_EQ(listedNames(page.get()), QStringList{"Kate"}) << "the rule stays shown";
        EXPECT_EQ(page->selectedId(), kate.id);
        EXPECT_EQ(child<QLabel>(page.get(), "rules.detail.name")->text(), QStringLiteral("Kate"));

        // As stored, as the page and the mirror show it.
        EXPECT_EQ(rawCount(QStringLiteral("rule")), 1);
        // Each condition covers a write that failed in this round: name, target and prompt the
        // edit, is_enabled the switch, and the row's presence the delete.
        EXPECT_EQ(rawValue(QStringLiteral("SELECT count(*) FROM rule WHERE name = 'Kate' AND target = 'org.kde.kate' "
                                          "AND prompt = 'formal' AND is_enabled = 1")),
                  1);
        EXPECT_EQ(storedRule(kate.id), kate);
        EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.kde.kate")), QStringLiteral("formal"));
        // Only the failed edit named this target, so a prompt here would mean that the mirror took
        // over an unsaved change.
        EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.kde.kwrite")), mirror.defaultPrompt());
    }
}

namespace {
// The windows shown that tell the user something, by name, once what was
// posted for this turn has run.
QStringList alertsShown()
{
    // Runs what is already queued, so that a warning which was posted but not yet shown is counted
    // too.
    QCoreApplication::sendPostedEvents();
    QStringList names;
    // A closed box may exist until it is deleted, so hidden ones are left out. Windows that are
    // not message boxes, such as the editor sheet, don't count.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) names << w->objectName();
    return names;
}
}  // namespace

// Another file moved over the library while the program runs fails every
// later write. The first one the user asked for is told in one window, its
// own, which also says what became of the file and what to do; no warning of
// the lost file stacks behind it, nor comes once it is closed (that is said
// once a run), and a later write tells it again in its own window.
TEST_F(RulesPageUiTest, ALostLibraryFileIsToldInTheWindowOfTheWriteThatFoundIt)
{
    storeRule("Kate", "org.kde.kate", "formal");
    ui::MainWindowView window(state, context(), preferences, rulesOnly(), clock());
    // Set up before the fault. Without it no warning of the lost file could appear, and the checks
    // that none does would prove nothing.
    ui::tellAboutStoreFile(&window, context());
    QWidget* rules = showRules(window);
    ASSERT_NE(rules, nullptr);
    // Holds the path of the library. It is looked for with contains(), as the failure window has
    // other text around it.
    const QString lost = uiTextArg("store_write_file_lost", {storePath()});

    // Stays until the test ends, so both writes below meet the replaced file.
    StoreFault fault(StoreFault::Kind::replacedFile, storePath());
    firstToggle(rules)->click();
    QMessageBox* box = waitForAlert(QStringLiteral("rules.failure"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(lost)) << box->informativeText().toStdString();
    // Exactly one name: the failure window stands alone, with no warning beside it.
    EXPECT_EQ(alertsShown(), QStringList{"rules.failure"});
    clickAlertButton(box, ui::kAlertOkButton);
    // A warning held back until the first window was closed would show up here.
    EXPECT_EQ(alertsShown(), QStringList{});

    click(rules, "rules.add");
    QPointer<RuleEditorSheet> sheet = editor(rules);
    ASSERT_TRUE(sheet);
    sheet->setApplication({QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor")});
    child<QPlainTextEdit>(sheet, "ruleEditor.prompt")->setPlainText(QStringLiteral("plain"));
    click(sheet, "ruleEditor.save");
    // The second failure is told in the editor's own window and again says what became of the
    // file, though the first already did.
    box = waitForAlert(QStringLiteral("ruleEditor.failure"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(lost)) << box->informativeText().toStdString();
    EXPECT_EQ(alertsShown(), QStringList{"ruleEditor.failure"});
    clickAlertButton(box, ui::kAlertOkButton);
    EXPECT_EQ(alertsShown(), QStringList{});
    ASSERT_TRUE(sheet) << "the sheet stays open";
}

// A write that no window of its own tells (a dictation's history row, which
// the panel tells in a line) has the lost file said in a warning, once.
TEST_F(RulesPageUiTest, ALostLibraryFileFoundByAWriteNoWindowTellsIsWarnedOfOnce)
{
    storeRule("Kate", "org.kde.kate", "formal");
    ui::MainWindowView window(state, context(), preferences, rulesOnly(), clock());
    ui::tellAboutStoreFile(&window, context());
    QWidget* rules = showRules(window);
    ASSERT_NE(rules, nullptr);

    StoreFault fault(StoreFault::Kind::replacedFile, storePath());
    // Two writes fail before anything is awaited, so the single warning below stands for both.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Recording dictated = Recording::make(QStringLiteral("dictated"), QStringLiteral("en"));
        context().insert(dictated);
        ASSERT_FALSE(context().save().has_value());
    }
    QMessageBox* box = waitForAlert(QStringLiteral("alert.storeFileLost"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), uiText("store_file_lost_title"));
    EXPECT_TRUE(box->informativeText().startsWith(uiText("store_file_lost_subject")))
        << box->informativeText().toStdString();
    // The fault knows its own reason, and the warning has to state it.
    fault.expectWhy(box->informativeText());
    EXPECT_EQ(alertsShown(), QStringList{"alert.storeFileLost"});
    clickAlertButton(box, ui::kAlertOkButton);
    // A second warning queued by the second failed save would appear once the first is closed.
    EXPECT_EQ(alertsShown(), QStringList{});

    // The page's own window says it again; nothing else does.
    firstToggle(rules)->click();
    box = waitForAlert(QStringLiteral("rules.failure"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(uiTextArg("store_write_file_lost", {storePath()})));
    EXPECT_EQ(alertsShown(), QStringList{"rules.failure"});
    clickAlertButton(box, ui::kAlertOkButton);
}

// One sheet goes through a table of prompts and both shortcuts; a second one, opened after Escape,
// then shows that Ctrl+Return does save a valid rule.
TEST_F(RulesPageUiTest, TheEditorCountsCharactersAndSavesOnlyWhatMaySave)
{
    auto page = openPage(services());
    click(page.get(), "rules.add");
    RuleEditorSheet* sheet = editor(page.get());
    ASSERT_NE(sheet, nullptr);
    auto* prompt = child<QPlainTextEdit>(sheet, "ruleEditor.prompt");
    auto* save = child<QAbstractButton>(sheet, "ruleEditor.save");
    auto* counter = child<QLabel>(sheet, "ruleEditor.counter");
    EXPECT_EQ(counter->text(), uiTextArg("prompt_counter", {QStringLiteral("0")}));
    // With the application set, the prompt alone decides whether Save is enabled.
    sheet->setApplication({QStringLiteral("org.example.App"), QStringLiteral("App")});
    struct Case {
        QString text;
        bool canSave;
    };
    // The limit is 500 characters. The third case has 498 letters and 3 spaces, 501 in all, and is
    // refused although it would fit once trimmed. Spaces and tabs alone are refused, line breaks
    // alone are not. The thumb with a skin tone takes four UTF-16 units, so 500 of them are 2000
    // units but count as 500.
    const Case cases[] = {
        {QStringLiteral("x").repeated(500), true},
        {QStringLiteral("x").repeated(501), false},
        {QStringLiteral("x").repeated(498) + QStringLiteral("   "), false},  // counted untrimmed
        {QStringLiteral(" \t "), false},
        {QStringLiteral("\n\n"), true},
        {QStringLiteral("👍🏽").repeated(500), true},  // characters as the user sees them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.left(20).toStdString());
        prompt->setPlainText(c.text);
        EXPECT_EQ(save->isEnabled(), c.canSave);
        // Red marks a prompt that is too long, not every refused one. The size test separates the
        // two: the refused texts of 501 characters turn the counter red, while the three blanks
        // are refused without it.
        EXPECT_EQ(counter->palette().color(QPalette::WindowText) == ui::roleColor(ui::ColorRole::red),
                  !c.canSave && c.text.size() > 100);
    }
    // Ctrl+Return saves only while Save is enabled; Escape cancels.
    prompt->setPlainText(QStringLiteral(" \t "));
    QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
    // The same sheet is still there: the shortcut did nothing, because the prompt is blank.
    EXPECT_EQ(editor(page.get()), sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return editor(page.get()) == nullptr; }));
    // Neither the refused shortcut nor Escape has stored anything.
    EXPECT_TRUE(context().fetch<Rule>().value().isEmpty());

    click(page.get(), "rules.add");
    sheet = editor(page.get());
    ASSERT_NE(sheet, nullptr);
    sheet->setApplication({QStringLiteral("org.example.App"), QStringLiteral("App")});
    child<QPlainTextEdit>(sheet, "ruleEditor.prompt")->setPlainText(QStringLiteral("Keep it short."));
    // Looked up in the new sheet, since `prompt` above belongs to the one that was cancelled.
    QTest::keyClick(child<QPlainTextEdit>(sheet, "ruleEditor.prompt"), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return editor(page.get()) == nullptr; }));
    ASSERT_EQ(context().fetch<Rule>().value().size(), 1);
    EXPECT_EQ(context().fetch<Rule>().value().first().prompt, QStringLiteral("Keep it short."));
}

// Two enabled rules for one application: whichever page synced the mirror
// last, the same rule applies (the one whose name sorts first).
TEST_F(RulesPageUiTest, TwoRulesForOneApplicationApplyTheSamePromptWhateverTabWasVisitedLast)
{
    // Writer is stored first but sorts after Editor, so going by insertion and going by name would
    // give different prompts.
    storeRule("Writer", "org.example.Editor", "writer's prompt");
    storeRule("Editor", "org.example.Editor", "editor's prompt");
    state.setIsOnboarded(true);
    ui::PageFactories pages;
    // Both pages get the fixture's one mirror, so each can overwrite what the other synced.
    pages[MainWindowTab::rules] = [this](const ui::PageContext& c) { return new RulesPage(c, services()); };
    pages[MainWindowTab::status] = [this](const ui::PageContext& c) {
        ui::StatusPage::Services s;
        s.settings = &mirror;
        return new ui::StatusPage(c, s);
    };
    ui::MainWindowView window(state, context(), preferences, pages, clock());
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString expected = QStringLiteral("editor's prompt");
    // Asks with a small "e" while the rules were stored with a capital one, so the lookup must
    // also ignore case.
    const auto prompt = [&] { return mirror.getPromptForContext(QStringLiteral("org.example.editor")); };

    // The launch loads the mirror in store order.
    mirror.sync(AppSettings::resolve(context()), context().fetch<Rule>().value());
    EXPECT_EQ(prompt(), expected);
    state.setMainWindowTab(MainWindowTab::status);  // syncs on showing
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt(), expected);
    state.setMainWindowTab(MainWindowTab::rules);
    QCoreApplication::processEvents();
    auto* rules = window.currentPage();
    ASSERT_EQ(rules->objectName(), QStringLiteral("rules"));
    // A third rule through the editor makes the rules page sync.
    click(rules, "rules.add");
    RuleEditorSheet* sheet = editor(rules);
    ASSERT_NE(sheet, nullptr);
    sheet->setApplication({QStringLiteral("other"), QStringLiteral("Other")});
    child<QPlainTextEdit>(sheet, "ruleEditor.prompt")->setPlainText(QStringLiteral("other"));
    click(sheet, "ruleEditor.save");
    // Three rules in the mirror prove that the rules page has synced, since the status page could
    // only have brought two.
    ASSERT_TRUE(waitUntil([&] { return mirror.rules().size() == 3; }));
    EXPECT_EQ(prompt(), expected);
    // Back to the status page, which now syncs after the rules page did: the order opposite to the
    // visit before.
    state.setMainWindowTab(MainWindowTab::status);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt(), expected);
}

// Names, applications and window classes are data: rows, the delete question
// and the chooser's tooltips show them as written.
TEST_F(RulesPageUiTest, MarkupInRulesAndApplicationsShowsAsWritten)
{
    // The check on the delete question looks for test::kMarkup, so this name and that constant
    // have to agree.
    storeRule("<b>Bold</b> <a href=https://example.com>link</a>", "<i>org.example.App</i>", "prompt");
    auto page = openPage(services());
    auto* list = child<QListWidget>(page.get(), "rules.list");
    // Selecting the rule fills the detail pane, so its labels are searched for rich text along
    // with those of the rows.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::richTextLabels(page.get()).isEmpty())
        << test::richTextLabels(page.get()).join(u'|').toStdString();
    EXPECT_TRUE(test::richToolTips(page.get()).isEmpty()) << test::richToolTips(page.get()).join(u'|').toStdString();
    click(page.get(), "rules.detail.delete");
    QMessageBox* box = waitForAlert(QStringLiteral("rules.deleteAlert"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(test::kMarkup)) << box->informativeText().toStdString();
    EXPECT_TRUE(test::richTextInBox(box).isEmpty()) << test::richTextInBox(box).join(u'|').toStdString();
    // The question is cancelled, so the rule stays and no box is open when the chooser is shown.
    clickAlertButton(box, ui::kAlertCancelButton);

    // Filled in by hand, so no real window with such a name and class has to be opened.
    platform::FrontmostApplication window;
    window.applicationId = QStringLiteral("<b>org.example.Odd</b>");
    window.name = test::kMarkup;
    window.windowClass = QStringLiteral("<b>Odd</b>");
    ui::ApplicationChooser chooser(platform::DesktopEntryCatalogue::load(), {window});
    chooser.show();
    bool sawWindow = false;
    for (int i = 0; i < chooser.list()->count(); ++i) {
        QListWidgetItem* item = chooser.list()->item(i);
        const QString id = item->data(ui::ApplicationChooser::kIdRole).toString();
        // Rows without an id stand for no application and have no id to compare.
        if (id.isEmpty()) continue;
        sawWindow |= id == window.applicationId;
        // Compares the text as the tooltip shows it, since the raw string may be escaped to keep
        // the markup literal.
        EXPECT_EQ(test::shownToolTip(item->toolTip()), id);
    }
    // Without this the loop would also pass if the window with the markup had never been listed.
    EXPECT_TRUE(sawWindow);
    EXPECT_TRUE(test::richTextLabels(&chooser).isEmpty()) << test::richTextLabels(&chooser).join(u'|').toStdString();
}

// The application chooser with the keyboard alone, three times over: a
// filter, then Down goes into the list with its first application marked,
// and Return chooses it.
TEST_F(RulesPageUiTest, DownFromTheChoosersFilterGoesIntoTheList)
{
    // Two applications, so that the filter has something to drop: "noteb" matches Notebook and not
    // Mail.
    platform::FrontmostApplication mail;
    mail.applicationId = QStringLiteral("org.example.Mail");
    mail.name = QStringLiteral("Mail");
    platform::FrontmostApplication notes;
    notes.applicationId = QStringLiteral("org.example.Notebook");
    notes.name = QStringLiteral("Notebook");
    const platform::DesktopEntryCatalogue catalogue =
        platform::DesktopEntryCatalogue::load();  // the chooser keeps a reference
    // Each round builds a new chooser, so nothing left over from an earlier one can help the keys
    // along.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ui::ApplicationChooser chooser(catalogue, {mail, notes});
        chooser.show();
        chooser.activateWindow();
        // focusWidget() gives a widget only while a window of the program is active, so the check
        // further down depends on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&chooser));
        auto* search = child<QLineEdit>(&chooser, "appChooser.search");
        search->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(search, QStringLiteral("noteb"));
        // Sent to the search field, which has to pass the step on to the list.
        QTest::keyClick(search, Qt::Key_Down);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), chooser.list());
        // Focus alone is not enough: with no current item, Return would have nothing to choose.
        ASSERT_NE(chooser.list()->currentItem(), nullptr);
        EXPECT_EQ(chooser.list()->currentItem()->data(ui::ApplicationChooser::kIdRole).toString(), notes.applicationId);
        // Sent to the list and not to a button. The chooser was opened with show(), so its outcome
        // is read from result() and choice() and not from a blocking call.
        QTest::keyClick(chooser.list(), Qt::Key_Return);
        EXPECT_EQ(chooser.result(), QDialog::Accepted);
        ASSERT_TRUE(chooser.choice().has_value());
        EXPECT_EQ(chooser.choice()->id, notes.applicationId);
    }
}
