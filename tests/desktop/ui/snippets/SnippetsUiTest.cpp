// The snippet editor sheet and the snippets page, driven like a user on a
// real library file; what they store is read back with a separate connection.
#include "core/Log.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/text/Strings.h"
#include "desktop/tools/SnippetsService.h"
#include "desktop/ui/PlainTextCheck.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/snippets/SnippetDetailView.h"
#include "desktop/ui/snippets/SnippetEditorSheet.h"
#include "desktop/ui/snippets/SnippetRow.h"
#include "desktop/ui/snippets/SnippetsView.h"
#include "desktop/ui/window/MainWindowState.h"
#include "desktop/ui/window/PageContext.h"
#include "platform/clipboard/FakeClipboard.h"
#include "platform/prefs/FakePreferences.h"
#include "support/StoreFixture.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::ui;
using namespace std::chrono_literals;

namespace {

// Searches the whole tree below the parent by object name. findChild gives null when the name or
// the type does not match, and several callers use the result at once, so renaming a widget
// crashes those tests instead of failing them. The default type serves checks that only ask about
// visibility.
template <typename T = QWidget>
T* child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// The tests write through the fixture's context, the same one the pages and sheets get, so an open
// page can follow a change. The settings member is a separate mirror: writing the store does not
// fill it here, and a test that needs both to agree calls sync itself.
class SnippetsUi : public test::StoreFixture {
protected:
    // Saves at once, so the row is on disk when this returns. A failed save is reported but the
    // snippet is still returned, since the function has a result and cannot use ASSERT.
    Snippet store(const QString& trigger, const QString& expansion, bool enabled = true,
                  std::optional<QDateTime> created = std::nullopt)
    {
        Snippet snippet = Snippet::make(trigger, expansion);
        snippet.isEnabled = enabled;
        // Both dates move together, so a backdated snippet does not look like one that was edited.
        if (created) snippet.createdAt = snippet.updatedAt = *created;
        context().insert(snippet);
        EXPECT_TRUE(context().save().has_value());
        return snippet;
    }
    // Changes the stored record only. The ASSERT leaves just this helper on failure, not the
    // calling test.
    void storeSnippetsEnabled(bool enabled)
    {
        AppSettings record = AppSettings::resolve(context());
        record.snippetsEnabled = enabled;
        context().update(record);
        ASSERT_TRUE(context().save().has_value());
    }

    // Types into the sheet's fields as a user would.
    static void fill(SnippetEditorSheet* sheet, const QString& trigger, const QString& expansion)
    {
        auto* field = child<QLineEdit>(sheet, "snippetEditor.trigger");
        auto* editor = child<QPlainTextEdit>(sheet, "snippetEditor.expansion");
        // Both fields are emptied first because key clicks insert at the cursor: "dup" typed after
        // "sig" would otherwise give "sigdup".
        field->clear();
        editor->clear();
        QTest::keyClicks(field, trigger);
        // Set in one piece, so line breaks and outer spaces arrive exactly as the case gives them.
        editor->setPlainText(expansion);
    }
    static QString message(SnippetEditorSheet* sheet, const char* name) { return child<QLabel>(sheet, name)->text(); }
    // Red for an error, the secondary text colour for help.
    static bool isRed(SnippetEditorSheet* sheet, const char* name)
    {
        // Reads the colour from the label's palette. A colour that is neither of the two expected
        // ones fails the check below, so it cannot pass unnoticed as "not red".
        const QColor color = child<QLabel>(sheet, name)->palette().color(QPalette::WindowText);
        const bool red = color == roleColor(ColorRole::red);
        EXPECT_TRUE(red || color == roleColor(ColorRole::secondary)) << color.name(QColor::HexArgb).toStdString();
        return red;
    }

    SettingsManager settings;
};

}  // namespace

// The rules have an order across the two fields. "dup" with an empty expansion reports the
// expansion alone, and the duplicate shows only once there is text. So no case here expects two
// errors at once.
TEST_F(SnippetsUi, EditorShowsTheFirstBrokenRuleUnderItsField)
{
    const QString hint = uiText("snippet_trigger_hint");
    const QString expansionHint = uiText("snippet_expansion_hint");
    struct Case {
        const char* name;
        QString trigger;
        QString expansion;
        const char* triggerKey;  // nullptr: the help line
        bool expansionError;
    } cases[] = {
        {"fresh sheet", "", "", "snippet_error_trigger_too_short", false},
        {"valid trigger, empty expansion", "sig", "", nullptr, true},
        {"duplicate and empty expansion: only the expansion", "dup", "", nullptr, true},
        {"duplicate once the expansion is there", "dup", "text", "snippet_error_trigger_duplicate", false},
        {"differs only in case", "DUP", "text", nullptr, false},
        {"whitespace", "a b", "text", "snippet_error_trigger_whitespace", false},
        {"boundary character", "re:", "text", "snippet_error_trigger_boundary_char", false},
        {"too long", QString(31, u'x'), "text", "snippet_error_trigger_too_long", false},
        {"spaces and newlines only", "ok", "  \n \n ", nullptr, true},
        {"valid", "ok", "  padded  ", nullptr, false},
    };
    // No snippet means a sheet for a new one, which the title check at the end confirms. The list
    // holds the triggers already taken. They are compared with case, which is why "DUP" passes
    // beside "dup".
    SnippetEditorSheet sheet(context(), std::nullopt, {QStringLiteral("dup")}, {});
    auto* save = child<QPushButton>(&sheet, "snippetEditor.save");
    // One sheet serves all cases, so each also proves that the message of the case before it has
    // gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill(&sheet, c.trigger, c.expansion);
        EXPECT_EQ(message(&sheet, "snippetEditor.triggerMessage"), c.triggerKey ? uiText(c.triggerKey) : hint);
        EXPECT_EQ(isRed(&sheet, "snippetEditor.triggerMessage"), c.triggerKey != nullptr);
        EXPECT_EQ(message(&sheet, "snippetEditor.expansionMessage"),
                  c.expansionError ? uiText("snippet_error_expansion_empty") : expansionHint);
        EXPECT_EQ(isRed(&sheet, "snippetEditor.expansionMessage"), c.expansionError);
        // Saving is possible exactly when both fields show their help line.
        const bool valid = !c.triggerKey && !c.expansionError;
        EXPECT_EQ(save->isEnabled(), valid);
    }
    EXPECT_EQ(child<QLabel>(&sheet, "snippetEditor.title")->text(), uiText("new_snippet"));
}

// The two modes store differently. A sheet for a new snippet hands it to the callback and leaves
// the store alone, while a sheet for an existing one writes the change through the context itself.
TEST_F(SnippetsUi, EditorCreatesWithoutStoringAndEditsInPlace)
{
    std::optional<Snippet> created;
    // Takes the place of the page. The success it returns is what lets the sheet close.
    auto* sheet = new SnippetEditorSheet(context(), std::nullopt, {}, [&](const Snippet& s) {
        created = s;
        return StoreResult<void>{};
    });
    // The sheet deletes itself when closed, so it has to live on the heap, and the pointer must
    // not be used after the save.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_TRUE(test::showAndFocus(sheet));
    // Turns null when the sheet is deleted, which the wait further down relies on.
    QPointer<SnippetEditorSheet> watch(sheet);
    // Invalid input: the shortcut saves nothing either.
    QTest::keyClick(sheet, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(created);
    fill(sheet, QStringLiteral("addr"), QStringLiteral("  Main Street 1\n"));
    // Sent to the field this time, so the shortcut is also shown to work while the user is typing
    // in it.
    QTest::keyClick(child<QLineEdit>(sheet, "snippetEditor.trigger"), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->trigger, QStringLiteral("addr"));
    // The leading spaces and the final line break are kept: only an expansion made of nothing but
    // whitespace is refused.
    EXPECT_EQ(created->expansion, QStringLiteral("  Main Street 1\n"));
    EXPECT_TRUE(created->isEnabled);
    EXPECT_EQ(created->createdAt, created->updatedAt);
    EXPECT_EQ(rawCount(QStringLiteral("snippet")), 0);  // the page inserts it
    // The deletion is carried out by the event loop, so it has to be waited for.
    EXPECT_TRUE(test::waitUntil([&] { return watch.isNull(); }, 5s));

    // Editing: the stored values show; saving unchanged still stamps the edit.
    const Snippet stored =
        store(QStringLiteral("sig"), QStringLiteral("Regards"), true, QDateTime::currentDateTimeUtc().addDays(-2));
    // Needs no callback, because an edit does not go through one. This sheet is on the stack and
    // does not delete itself, so its result can be read after it has closed.
    SnippetEditorSheet edit(context(), stored, {}, {});
    EXPECT_EQ(child<QLineEdit>(&edit, "snippetEditor.trigger")->text(), QStringLiteral("sig"));
    EXPECT_EQ(child<QPlainTextEdit>(&edit, "snippetEditor.expansion")->toPlainText(), QStringLiteral("Regards"));
    EXPECT_EQ(child<QLabel>(&edit, "snippetEditor.title")->text(), uiText("edit_snippet"));
    child<QPushButton>(&edit, "snippetEditor.save")->click();
    EXPECT_EQ(edit.result(), QDialog::Accepted);
    auto rows = context().fetch<Snippet>();
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->first().trigger, QStringLiteral("sig"));
    // The two days between creation and now make this strict comparison independent of the clock's
    // resolution.
    EXPECT_GT(rows->first().updatedAt, rows->first().createdAt);

    // Cancel writes nothing.
    SnippetEditorSheet cancelled(context(), rows->first(), {}, {});
    fill(&cancelled, QStringLiteral("changed"), QStringLiteral("changed"));
    child<QPushButton>(&cancelled, "snippetEditor.cancel")->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    // Compared with the row fetched before the sheet was opened.
    EXPECT_EQ(context().fetch<Snippet>()->first(), rows->first());
}

TEST_F(SnippetsUi, BannerShowsWhileSwitchedOffAndItsButtonSwitchesOn)
{
    {
        // This page ends with its block, so the page built further down starts from the stored
        // "off" instead of following the change to it.
        SnippetsView page(context(), settings);
        EXPECT_TRUE(page.snippetsEnabled()) << "no settings record: on";
        EXPECT_TRUE(child(&page, "snippets.banner")->isHidden());
    }
    storeSnippetsEnabled(false);
    AppSettings off = AppSettings::resolve(context());
    // Brings the mirror in line with the record just stored. The expansion service below is given
    // this mirror, so without the sync it would still see snippets as on.
    settings.sync(off, {});
    ASSERT_FALSE(settings.snippetsEnabled());

    // Typing, with the same library and mirror.
    store(QStringLiteral("sig"), QStringLiteral("Regards"));
    auto injector = std::make_shared<platform::FakeKeyInjector>();
    auto fakeClipboard = std::make_shared<platform::FakeClipboard>();
    // Acts as the application being pasted into: on the injected chord it notes a request on the
    // clipboard offer, if there is one.
    injector->onChord = [&](platform::EditChord) {
        if (fakeClipboard->currentOffer) fakeClipboard->currentOffer->noteRequest(0x600000);
    };
    ClipboardService clipboard(fakeClipboard, injector, std::make_shared<platform::FakeFrontmostApplicationProvider>());
    SnippetsService service(clipboard, settings);
    service.setModelContainer(container.get());
    // The key tap passes the marks of the keyboard's hold.
    injector->onMark = [&service](quint64 client, quint32 tag) {
        // Queued, so the mark reaches the service from the event loop and not in the middle of the
        // injector's own call. Client and tag are captured by value because the lambda runs after
        // this function has returned.
        QMetaObject::invokeMethod(
            &service, [&service, client, tag] { service.onKeyStreamMark(client, tag); }, Qt::QueuedConnection);
    };
    // Types the trigger and the space that ends it, then waits until no expansion is running, so
    // the checks that follow see a finished result. With snippets off there is nothing to wait
    // for.
    auto typeSig = [&] {
        for (const char* key : {"s", "i", "g", " "}) service.handleTyped(QString::fromLatin1(key));
        ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
    };

    SnippetsView page(context(), settings);
    EXPECT_FALSE(child(&page, "snippets.banner")->isHidden());
    typeSig();
    // No backspace means the typed trigger was left as it is.
    EXPECT_TRUE(injector->backspaces.isEmpty());
    // The button has to change both the store and the mirror: the query below reads the first, and
    // the second round of typing depends on the other, with no sync in between.
    child<QPushButton>(&page, "snippets.banner.enable")->click();
    EXPECT_TRUE(child(&page, "snippets.banner")->isHidden());
    EXPECT_EQ(rawValue(QStringLiteral("SELECT snippets_enabled FROM app_settings")), 1);
    typeSig();
    // Four backspaces take back the three letters of "sig" and the space after it. The single
    // entry shows that it expanded once.
    EXPECT_EQ(injector->backspaces, QList<int>{4}) << "expands from the next key on";

    // Switched off elsewhere, the page follows the store.
    storeSnippetsEnabled(false);
    // There is no wait here: the page must have caught up by the time the save returns.
    EXPECT_FALSE(child(&page, "snippets.banner")->isHidden());
}

TEST_F(SnippetsUi, PageListsOldestFirstAndSelectsANewSnippet)
{
    SnippetsView page(context(), settings);
    auto* list = child<QListWidget>(&page, "snippets.list");
    // The list sits in a stack that shows either the list itself or the page for an empty library.
    auto* listStack = qobject_cast<QStackedWidget*>(list->parentWidget());
    EXPECT_EQ(listStack->currentWidget(), child(&page, "snippets.empty"));
    // Asked relative to the page, because the page is never shown in this test and isVisible would
    // be false for every widget in it.
    EXPECT_TRUE(child(&page, "snippets.placeholder")->isVisibleTo(&page));

    // Stored out of creation order.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-3);
    // "second" goes in first but is dated 60 seconds after "first", so listing by order of
    // insertion would give the wrong rows.
    store(QStringLiteral("second"), QStringLiteral("2"), true, base.addSecs(60));
    store(QStringLiteral("first"), QStringLiteral("1"), false, base);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(listStack->currentWidget(), list);
    auto rowTrigger = [&](int i) {
        // Goes from the item to the widget set for it, so the check covers what the row displays
        // and not just the data behind it.
        return qobject_cast<SnippetRow*>(list->itemWidget(list->item(i)))->snippet().trigger;
    };
    EXPECT_EQ(rowTrigger(0), QStringLiteral("first"));
    EXPECT_EQ(rowTrigger(1), QStringLiteral("second"));

    // The empty-list button and the title bar's both open a create sheet;
    // a new snippet is checked against every trigger, switched-off ones too.
    child<QPushButton>(&page, "snippets.new")->click();
    // The click returns while the sheet is still open, so the test can go on to fill it in.
    auto* sheet = child<SnippetEditorSheet>(&page, "snippetEditor");
    ASSERT_TRUE(sheet);
    // "first" was stored switched off above and must still count as taken.
    fill(sheet, QStringLiteral("first"), QStringLiteral("again"));
    EXPECT_EQ(sheet->validationError(), SnippetValidationError::triggerDuplicate);
    // This trigger is also the name of an interface text, so a label that looked its content up
    // would show something else.
    fill(sheet, QStringLiteral("snippets_empty_title"), QStringLiteral("looks like a text key"));
    child<QPushButton>(sheet, "snippetEditor.save")->click();

    ASSERT_EQ(list->count(), 3);
    // The new snippet is dated now, the others about three days back, so it lands in the last row.
    EXPECT_EQ(rowTrigger(2), QStringLiteral("snippets_empty_title"));
    ASSERT_TRUE(page.selectedSnippetId());
    EXPECT_EQ(list->currentRow(), 2);
    auto* detail = page.detailView();
    ASSERT_TRUE(detail && detail->isVisibleTo(&page));
    // Data is shown verbatim, never looked up.
    EXPECT_EQ(child<QLabel>(detail, "snippets.detail.trigger")->text(), QStringLiteral("snippets_empty_title"));
    EXPECT_EQ(child<DataTextView>(detail, "snippets.detail.expansion")->text(),
              QStringLiteral("looks like a text key"));
    // A new snippet has equal dates, so there is no edit to report.
    EXPECT_TRUE(child(detail, "snippets.detail.updated")->isHidden());
}

TEST_F(SnippetsUi, RowSwitchStoresTheFlagOnly)
{
    const Snippet sig = store(QStringLiteral("sig"), QStringLiteral("Regards"));
    SnippetsView page(context(), settings);
    auto* list = child<QListWidget>(&page, "snippets.list");
    list->setCurrentRow(0);
    // The pointer is kept to prove later that the row was updated in place and not replaced.
    auto* row = qobject_cast<SnippetRow*>(list->itemWidget(list->item(0)));
    // Has to be read before the click, as the dimmed colour is only compared with this one.
    const QColor enabledColor = row->triggerLabel()->palette().color(QPalette::WindowText);
    row->toggle()->click();
    EXPECT_EQ(rawValue(QStringLiteral("SELECT is_enabled FROM snippet")), 0);
    auto rows = context().fetch<Snippet>();
    // Switching does not count as an edit, so the date stays, and with it the "updated" block
    // stays hidden.
    EXPECT_EQ(rows->first().updatedAt, sig.updatedAt);
    // The same row and detail stay; the trigger dims; no "updated" block.
    EXPECT_EQ(qobject_cast<SnippetRow*>(list->itemWidget(list->item(0))), row);
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_NE(row->triggerLabel()->palette().color(QPalette::WindowText), enabledColor);
    EXPECT_EQ(page.selectedSnippetId(), std::optional<QUuid>(sig.id));
    EXPECT_TRUE(child(page.detailView(), "snippets.detail.updated")->isHidden());
}

TEST_F(SnippetsUi, EditFromTheDetailPaneChecksOtherTriggersOnly)
{
    store(QStringLiteral("addr"), QStringLiteral("Main Street 1"));
    const Snippet sig = store(QStringLiteral("sig"), QStringLiteral("Regards"));
    SnippetsView page(context(), settings);
    page.select(sig.id);
    child<QPushButton>(page.detailView(), "snippets.detail.edit")->click();
    // Opened from the detail pane, the sheet is found below that pane.
    auto* sheet = child<SnippetEditorSheet>(page.detailView(), "snippetEditor");
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->validationError()) << "its own trigger is no duplicate";
    // Now the trigger belongs to the other snippet. The list the sheet checks against leaves out
    // the edited snippet but not "addr".
    fill(sheet, QStringLiteral("addr"), QStringLiteral("Regards"));
    EXPECT_EQ(sheet->validationError(), SnippetValidationError::triggerDuplicate);
    fill(sheet, QStringLiteral("sign"), QStringLiteral("Kind regards"));
    child<QPushButton>(sheet, "snippetEditor.save")->click();
    // The page follows the store: the detail shows the edit and its date.
    EXPECT_EQ(child<QLabel>(page.detailView(), "snippets.detail.trigger")->text(), QStringLiteral("sign"));
    EXPECT_EQ(child<DataTextView>(page.detailView(), "snippets.detail.expansion")->text(),
              QStringLiteral("Kind regards"));
    EXPECT_FALSE(child(page.detailView(), "snippets.detail.updated")->isHidden());
}

TEST_F(SnippetsUi, DeletingAsksFirstAndClearsTheSelection)
{
    const Snippet sig = store(QStringLiteral("sig"), QStringLiteral("Regards"));
    SnippetsView page(context(), settings);
    page.select(sig.id);
    // Runs one round of the question: opens it, checks that it names the trigger, and presses the
    // given button. A failed ASSERT leaves only this lambda, so the checks after the call still
    // run.
    auto answer = [&](const char* button) {
        child<QPushButton>(page.detailView(), "snippets.detail.delete")->click();
        auto* box = child<QMessageBox>(page.detailView(), "snippets.deleteConfirmation");
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->informativeText().contains(QStringLiteral("sig")));
        child<QPushButton>(box, button)->click();
        // Lets the event loop finish closing the box before the next round looks for one with the
        // same name.
        QTest::qWait(50);
    };
    answer("alert.cancel");
    EXPECT_EQ(rawCount(QStringLiteral("snippet")), 1);
    EXPECT_EQ(page.selectedSnippetId(), std::optional<QUuid>(sig.id));

    answer("alert.confirm");
    EXPECT_EQ(rawCount(QStringLiteral("snippet")), 0);
    EXPECT_FALSE(page.selectedSnippetId());
    EXPECT_TRUE(child(&page, "snippets.placeholder")->isVisibleTo(&page));
    // It was the only snippet, so the list gives way to its empty page as well as the detail to
    // its placeholder.
    EXPECT_TRUE(child(&page, "snippets.empty")->isVisibleTo(&page));
}

// Every write of the page and its sheet can fail for real (a file size limit,
// another file in the library's place). Each is logged and told in a window
// that names what was not saved and why; a sheet stays open with what was
// typed, the switch springs back, a snippet whose delete failed stays shown,
// the banner stays; and nothing of the failures rides along with a later save.
TEST_F(SnippetsUi, AFailedWriteIsToldAndLosesNothing)
{
    using test::StoreFault;
    const Snippet sig = store(QStringLiteral("sig"), QStringLiteral("Regards"));
    storeSnippetsEnabled(false);
    // Store and mirror both say "off", so the banner is there for the last step of each round.
    settings.sync(AppSettings::resolve(context()), {});
    SnippetsView page(context(), settings);
    page.select(sig.id);
    auto* list = child<QListWidget>(&page, "snippets.list");
    // Looked up anew at each use, since a pointer kept across changes of the list might be to a
    // row that is gone.
    const auto row = [&] { return qobject_cast<SnippetRow*>(list->itemWidget(list->item(0))); };

    // Each round must end as it began, with "sig" alone, switched on and selected, and snippets
    // off, or the second kind of fault would start from a different state.
    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        // Created per round, so a message logged under the first fault cannot satisfy the second.
        LogCapture logs;

        {
            // The fault lasts as long as this block, and the library can be written again after
            // it. The check of the window stays inside because it needs the fault to know the
            // reason to expect.
            StoreFault fault(kind, storePath());
            row()->toggle()->click();
            EXPECT_TRUE(row()->toggle()->isChecked()) << "the switch springs back";
            test::expectStoreFailureTold(&page, "snippets.failure", "snippet_toggle_failed",
                                         uiTextArg("snippet_stays_on_detail", {QStringLiteral("sig")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save snippet toggle: ")));

        child<QPushButton>(page.detailView(), "snippets.detail.edit")->click();
        // Guarded, so that a sheet wrongly closed by the failed save shows up as null instead of a
        // dangling pointer.
        QPointer<SnippetEditorSheet> sheet = child<SnippetEditorSheet>(page.detailView(), "snippetEditor");
        ASSERT_TRUE(sheet);
        fill(sheet, QStringLiteral("sign"), QStringLiteral("Kind regards"));
        {
            StoreFault fault(kind, storePath());
            child<QPushButton>(sheet, "snippetEditor.save")->click();
            test::expectStoreFailureTold(sheet, "snippetEditor.failure", "snippet_save_failed",
                                         uiTextArg("snippet_edit_failed_detail", {QStringLiteral("sig")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save snippet edit: ")));
        ASSERT_TRUE(sheet) << "the sheet stays open";
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->trigger(), QStringLiteral("sign"));
        EXPECT_EQ(sheet->expansion(), QStringLiteral("Kind regards"));
        // The pane still shows the stored trigger, not the one that could not be saved.
        EXPECT_EQ(child<QLabel>(page.detailView(), "snippets.detail.trigger")->text(), QStringLiteral("sig"));
        child<QPushButton>(sheet, "snippetEditor.cancel")->click();
        // Carries out the pending deletion now. Otherwise the next round could find this old sheet
        // under the same name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QPointer<SnippetEditorSheet> adding = page.openNewSnippet();
        fill(adding, QStringLiteral("addr"), QStringLiteral("Main Street 1"));
        {
            StoreFault fault(kind, storePath());
            child<QPushButton>(adding, "snippetEditor.save")->click();
            test::expectStoreFailureTold(adding, "snippetEditor.failure", "snippet_save_failed",
                                         uiTextArg("snippet_add_failed_detail", {QStringLiteral("addr")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save new snippet: ")));
        ASSERT_TRUE(adding) << "the sheet stays open";
        EXPECT_TRUE(adding->isVisible());
        EXPECT_EQ(adding->trigger(), QStringLiteral("addr"));
        EXPECT_EQ(adding->expansion(), QStringLiteral("Main Street 1"));
        // The failed insert has left no row behind, and the selection has not moved to a snippet
        // that does not exist.
        EXPECT_EQ(list->count(), 1);
        EXPECT_EQ(page.selectedSnippetId(), std::optional<QUuid>(sig.id));
        // Once the library takes writes again, the same sheet saves what was typed.
        child<QPushButton>(adding, "snippetEditor.save")->click();
        EXPECT_TRUE(test::waitUntil([&] { return adding.isNull(); }));
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(rawValue(QStringLiteral("SELECT count(*) FROM snippet WHERE trigger_text = 'addr'")), 1);
        // A list of its own, so deleting does not disturb the loop. "addr" has to go again, or the
        // next round would be stopped by the duplicate rule instead of the fault.
        const QList<Snippet> all = context().fetch<Snippet>().value();
        for (const Snippet& added : all)
            if (added.trigger == QLatin1String("addr")) page.deleteSnippet(added);
        // Saving the new snippet moved the selection, and the delete below acts on the one in the
        // detail pane.
        page.select(sig.id);

        {
            StoreFault fault(kind, storePath());
            child<QPushButton>(page.detailView(), "snippets.detail.delete")->click();
            child<QPushButton>(child<QMessageBox>(page.detailView(), "snippets.deleteConfirmation"), "alert.confirm")
                ->click();
            test::expectStoreFailureTold(&page, "snippets.failure", "snippet_delete_failed",
                                         uiTextArg("snippet_delete_failed_detail", {QStringLiteral("sig")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save after snippet delete: ")));
        EXPECT_EQ(list->count(), 1) << "the snippet stays shown";
        EXPECT_EQ(page.selectedSnippetId(), std::optional<QUuid>(sig.id));

        {
            StoreFault fault(kind, storePath());
            child<QPushButton>(&page, "snippets.banner.enable")->click();
            test::expectStoreFailureTold(&page, "snippets.failure", "snippets_enable_failed",
                                         uiText("snippets_enable_failed_detail"), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to enable snippets from banner: ")));
        EXPECT_FALSE(child(&page, "snippets.banner")->isHidden());
        // The mirror must not run ahead of the store: had it switched on, snippets would expand
        // although the record says off.
        EXPECT_FALSE(settings.snippetsEnabled());

        // As stored, as the page shows it.
        EXPECT_EQ(rawValue(QStringLiteral("SELECT count(*) FROM snippet WHERE trigger_text = 'sig' AND is_enabled = 1 "
                                          "AND expansion = 'Regards'")),
                  1);
        EXPECT_EQ(rawCount(QStringLiteral("snippet")), 1);
        EXPECT_EQ(rawValue(QStringLiteral("SELECT snippets_enabled FROM app_settings")), 0);
    }
    // Nothing of the failures rides along with a later save.
    store(QStringLiteral("later"), QStringLiteral("fine"));
    // "sig" and "later". The save went through the same context as the failed writes, so a change
    // left pending there would have been stored with it.
    EXPECT_EQ(rawCount(QStringLiteral("snippet")), 2);
    EXPECT_EQ(rawValue(QStringLiteral("SELECT count(*) FROM snippet WHERE trigger_text = 'sig' AND is_enabled = 1")),
              1);
}

// A save of the New Snippet sheet that fails as the user saves with
// Ctrl+Return: the window that says so comes up beside the sheet without
// taking the keyboard, so the keys typed once it is up, after a pause however
// long, reach the field; none closes the window unread, and a screen reader
// finds it as an alert. Closed by its button, it leaves the sheet to save.
TEST_F(SnippetsUi, KeysTypedAfterAFailedSaveReachTheSheetNotItsFailureWindow)
{
    SnippetsView page(context(), settings);
    // The keys in this test go through the X server to whatever holds the focus, so the window
    // really has to be active.
    ASSERT_TRUE(test::showAndFocus(&page));
    QPointer<SnippetEditorSheet> adding = page.openNewSnippet();
    ASSERT_TRUE(adding);
    ASSERT_TRUE(test::waitUntil([&] { return adding->isActiveWindow(); }));
    auto* trigger = child<QLineEdit>(adding, "snippetEditor.trigger");
    auto* expansion = child<QPlainTextEdit>(adding, "snippetEditor.expansion");
    // Keeps a key that is held too long on a slow machine from being entered twice.
    const test::KeyRepeatOff noRepeat;
    const auto type = [](const QString& text) {
        // Played as keyboard input and not sent to a widget, as the question is where the keys end
        // up.
        test::playKeys(test::typistKeys(text, {12ms, 8ms}), test::X11TestKeyboard::Device::xtest);
    };
    trigger->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return trigger->hasFocus(); }));
    // The tab moves from the trigger to the expansion, so "addr" and "Main" land in separate
    // fields.
    type(QStringLiteral("addr\tMain"));
    ASSERT_TRUE(test::waitUntil([&] { return expansion->toPlainText() == QStringLiteral("Main"); }))
        << trigger->text().toStdString() << " / " << expansion->toPlainText().toStdString();

    // Declared outside the block because the window is still examined after the fault has ended.
    QPointer<QMessageBox> box;
    {
        // The fault must outlast the wait below: the chord only sends keys, and the save runs once
        // the event loop delivers them.
        test::StoreFault fault(test::StoreFault::Kind::fileSizeLimit, storePath());
        test::X11TestKeyboard().chord({"Control_L"}, "Return");
        // The pause: as long as the window takes to come up.
        ASSERT_TRUE(test::waitUntil([&] {
            // The sheet may have closed by mistake, so it is tested before it is searched.
            box = adding ? adding->findChild<QMessageBox*>(QStringLiteral("snippetEditor.failure")) : nullptr;
            return box && box->isVisible();
        }));
    }
    ASSERT_TRUE(adding) << "the sheet stays open";
    // Starts with a space on purpose: a space presses the button that has the focus, so a window
    // that had taken the keyboard would be closed by it.
    type(QStringLiteral(" Street"));
    EXPECT_TRUE(test::waitUntil([&] { return expansion->toPlainText() == QStringLiteral("Main Street"); }))
        << expansion->toPlainText().toStdString();
    // The window may be deleted or merely hidden when closed, so both are checked.
    ASSERT_TRUE(box) << "a key closed the window unread";
    EXPECT_TRUE(box->isVisible()) << "a key closed the window unread";
    EXPECT_TRUE(adding->isActiveWindow());
    EXPECT_EQ(trigger->text(), QStringLiteral("addr"));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::AlertMessage);
    EXPECT_TRUE(element->text(QAccessible::Name).contains(uiText("snippet_save_failed")))
        << element->text(QAccessible::Name).toStdString();

    child<QPushButton>(box, "alert.ok")->click();
    EXPECT_TRUE(test::waitUntil([&] { return box.isNull() || !box->isVisible(); }));
    // The fault is over, so the same shortcut now succeeds from the same sheet.
    test::X11TestKeyboard().chord({"Control_L"}, "Return");
    EXPECT_TRUE(test::waitUntil([&] { return adding.isNull(); }));
    // Looks for the text typed before the failure joined to the text typed after it.
    EXPECT_EQ(rawValue(QStringLiteral("SELECT count(*) FROM snippet WHERE trigger_text = 'addr' AND expansion = "
                                      "'Main Street'")),
              1);
}

TEST_F(SnippetsUi, TheMainWindowsSnippetsTabShowsThePage)
{
    StandaloneWindowState state;
    platform::FakePreferences preferences;
    const PageContext pageContext{state, context(), preferences, {}};
    const auto factories = defaultPageFactories();
    // Checked first because at() throws for a missing key.
    ASSERT_TRUE(factories.contains(MainWindowTab::snippets));
    // The test owns the page. Declared last, it is destroyed before the state, preferences and
    // context struct it was built from.
    std::unique_ptr<QWidget> page(factories.at(MainWindowTab::snippets)(pageContext));
    EXPECT_TRUE(qobject_cast<SnippetsView*>(page.get()));
}

// A Qt label left to detect its format would take "<b>sig</b>" for rich text and show a bold "sig"
// without the tags.
TEST_F(SnippetsUi, ATriggerWithMarkupShowsAsWrittenInTheRowTheDetailAndTheDeleteQuestion)
{
    const QString trigger = QStringLiteral("<b>sig</b>");
    const Snippet marked = store(trigger, test::kMarkup);
    SnippetsView page(context(), settings);
    page.show();
    page.select(marked.id);
    // Each helper lists what would be drawn as rich text. The list should be empty, and a failure
    // prints its entries.
    EXPECT_TRUE(test::richToolTips(&page).isEmpty()) << test::richToolTips(&page).join(u'|').toStdString();
    EXPECT_TRUE(test::richTextLabels(&page).isEmpty()) << test::richTextLabels(&page).join(u'|').toStdString();
    child<QPushButton>(page.detailView(), "snippets.detail.delete")->click();
    auto* box = child<QMessageBox>(page.detailView(), "snippets.deleteConfirmation");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->informativeText().contains(trigger));
    EXPECT_TRUE(test::richTextInBox(box).isEmpty()) << test::richTextInBox(box).join(u'|').toStdString();
    // Answers the question without deleting, so no box is left open when the page goes.
    child<QPushButton>(box, "alert.cancel")->click();
}
