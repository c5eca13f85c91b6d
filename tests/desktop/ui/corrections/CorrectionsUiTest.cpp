// The corrections page and its editor sheet, driven like a user on a real
// library file; what they store is read back with a separate connection.
#include "core/Log.h"
#include "desktop/ui/PlainTextCheck.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/corrections/CorrectionEditorSheet.h"
#include "desktop/ui/corrections/CorrectionRow.h"
#include "desktop/ui/corrections/CorrectionsView.h"
#include "support/AIFixture.h"
#include "support/StoreFixture.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::ui;

namespace {

// Searches the whole subtree by object name and gives null when the name or the type T does not
// match. Callers that use the result at once therefore rely on both the widget's name and its
// class.
template <typename T = QWidget>
T* child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

class CorrectionsUi : public test::StoreFixture, protected test::AISettingsFixture {
protected:
    // Saves straight away, so a page built afterwards finds the row. The returned value is the
    // state as first stored, which tests later compare with what stored() reads. A failed save is
    // only recorded, and the test goes on.
    Correction store(const QString& name, const QString& prompt, bool enabled = true)
    {
        Correction correction = Correction::make(name, prompt);
        correction.isEnabled = enabled;
        context().insert(correction);
        EXPECT_TRUE(context().save().has_value());
        return correction;
    }
    // Fetches every correction anew on each call, so a value read before a click is never reused.
    // A missing id records a failure and yields an empty Correction, so the caller's own
    // expectations fail after it.
    Correction stored(const QUuid& id)
    {
        const auto all = context().fetch<Correction>();
        for (const Correction& c : *all)
            if (c.id == id) return c;
        ADD_FAILURE() << "not stored";
        return {};
    }
    // Replaces the whole content of both fields through their setters, so nothing from an earlier
    // fill remains. No key events are involved.
    static void fill(CorrectionEditorSheet* sheet, const QString& name, const QString& prompt)
    {
        sheet->nameField()->setText(name);
        sheet->promptField()->setPlainText(prompt);
    }
    // The index is the position in the list. The widget is looked up again on each call, because a
    // pointer kept across a save could outlive a row that the page rebuilds.
    CorrectionRow* row(CorrectionsView& page, int index)
    {
        auto* list = child<QListWidget>(&page, "corrections.list");
        return qobject_cast<CorrectionRow*>(list->itemWidget(list->item(index)));
    }

    // Must stay declared before the engine: members are built in this order and destroyed in
    // reverse, and the engine is constructed from the object this pointer owns.
    std::unique_ptr<AISettings> settings = makeSettings();
    AIEngine engine{*settings};
};

}  // namespace

TEST_F(CorrectionsUi, SaveNeedsANameAPromptAndAtMost500Characters)
{
    CorrectionEditorSheet sheet(context(), std::nullopt, {});
    const QString emoji = QStringLiteral("👩‍💻");  // one character of several code points
    struct Case {
        const char* name;
        QString nameText, prompt;
        bool canSave;
        bool red;
    };
    // One sheet runs through all the cases, so each also checks that the button and the counter
    // are worked out anew. Spaces and tabs count as blank, line breaks do not. The limit applies
    // to the text as typed: 499 letters and two spaces make 501, over the limit, although trimming
    // would leave 499.
    const Case cases[] = {
        {"both empty", {}, {}, false, false},
        {"name of spaces and tabs", QStringLiteral(" \t "), QStringLiteral("Fix it"), false, false},
        {"prompt of spaces and tabs", QStringLiteral("Fix"), QStringLiteral("  \t"), false, false},
        {"prompt of line breaks only", QStringLiteral("Fix"), QStringLiteral("\n\n"), true, false},
        {"exactly 500 characters", QStringLiteral("Fix"), emoji.repeated(500), true, false},
        {"501 characters", QStringLiteral("Fix"), QStringLiteral("a").repeated(501), false, true},
        {"499 and two trailing spaces", QStringLiteral("Fix"), QStringLiteral("a").repeated(499) + QStringLiteral("  "),
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(&sheet, c.nameText, c.prompt);
        EXPECT_EQ(sheet.saveButton()->isEnabled(), c.canSave);
        // Comparing two booleans checks both directions: red above the limit, and not red
        // otherwise, even where an empty field is what disables the button.
        EXPECT_EQ(sheet.counter()->palette().color(QPalette::WindowText) == roleColor(ColorRole::red), c.red);
    }
    // The emoji is three code points and five UTF-16 units, so this prompt has a QString size of
    // 2500. The counter still has to read 500, which shows that it counts visible characters.
    fill(&sheet, QStringLiteral("Fix"), emoji.repeated(500));
    EXPECT_EQ(sheet.counter()->text(), QStringLiteral("500/500"));
}

TEST_F(CorrectionsUi, CreatingStoresTrimmedTextSelectsItAndShowsIt)
{
    CorrectionsView page(context(), engine);
    // The page is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the widget would appear if the page did.
    EXPECT_TRUE(child(&page, "corrections.empty")->isVisibleTo(&page));
    EXPECT_TRUE(child(&page, "corrections.placeholder")->isVisibleTo(&page));

    CorrectionEditorSheet* sheet = page.openNewCorrection();
    fill(sheet, QStringLiteral("\t Formal <b>tone</b> "), QStringLiteral("  Make it\n formal\t"));
    sheet->saveButton()->click();
    // Read right after the click with no waiting, so the save has to be complete when click()
    // returns. This and the next check are fatal because the selected id is dereferenced below.
    ASSERT_EQ(rawCount(QStringLiteral("correction")), 1);
    ASSERT_TRUE(page.selectedCorrectionId());
    const Correction created = stored(*page.selectedCorrectionId());
    EXPECT_EQ(created.name, QStringLiteral("Formal <b>tone</b>"));
    // Only the ends are trimmed: the leading spaces and the final tab go, while the line break and
    // the space after it stay.
    EXPECT_EQ(created.prompt, QStringLiteral("Make it\n formal"));
    EXPECT_TRUE(created.isEnabled);
    // Names are data: shown literally.
    auto* name = child<QLabel>(page.detailView(), "corrections.detail.name");
    EXPECT_EQ(name->text(), QStringLiteral("Formal <b>tone</b>"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_TRUE(child(page.detailView(), "corrections.detail.updated")->isHidden());
}

TEST_F(CorrectionsUi, EditingStampsTheUpdateTogglingDoesNotAndEscapeKeepsTheRow)
{
    const Correction fix = store(QStringLiteral("Fix"), QStringLiteral("Fix the spelling"), false);
    CorrectionsView page(context(), engine);
    // Switched off: the name in the secondary colour.
    EXPECT_EQ(row(page, 0)->nameLabel()->palette().color(QPalette::WindowText), roleColor(ColorRole::secondary));
    page.select(fix.id);

    // The switch stores the flag only; the selected row's name turns to the
    // selection's full text colour.
    const QColor faded = row(page, 0)->nameLabel()->palette().color(QPalette::WindowText);
    row(page, 0)->toggle()->click();
    EXPECT_TRUE(stored(fix.id).isEnabled);
    EXPECT_EQ(stored(fix.id).updatedAt, fix.updatedAt);
    EXPECT_NE(row(page, 0)->nameLabel()->palette().color(QPalette::WindowText), faded);
    EXPECT_EQ(row(page, 0)->nameLabel()->palette().color(QPalette::WindowText),
              page.palette().color(QPalette::HighlightedText));

    // Escape leaves the row as it is, whatever was typed.
    CorrectionEditorSheet* sheet = page.detailView()->openEditor();
    fill(sheet, QStringLiteral("Changed"), QStringLiteral("Changed"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(stored(fix.id).name, QStringLiteral("Fix"));

    QTest::qWait(20);  // a later clock reading
    // A fresh editor has to start from the stored name, which shows that the text abandoned with
    // Escape was not kept for the next opening.
    sheet = page.detailView()->openEditor();
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Fix"));
    fill(sheet, QStringLiteral("Spelling"), QStringLiteral("Fix the spelling only"));
    sheet->saveButton()->click();
    EXPECT_EQ(stored(fix.id).name, QStringLiteral("Spelling"));
    // The comparison is strict, so an equal timestamp fails; the wait before the second edit is
    // what guarantees a later one.
    EXPECT_GT(stored(fix.id).updatedAt, fix.updatedAt);
    EXPECT_FALSE(child(page.detailView(), "corrections.detail.updated")->isHidden());
    EXPECT_EQ(child<DataTextView>(page.detailView(), "corrections.detail.prompt")->text(),
              QStringLiteral("Fix the spelling only"));
}

TEST_F(CorrectionsUi, DeletingAsksFirstAndClearsTheSelection)
{
    const Correction fix = store(QStringLiteral("Fix"), QStringLiteral("p"));
    CorrectionsView page(context(), engine);
    page.select(fix.id);
    // Runs one full round of question and answer. The fatal check leaves only this lambda, not the
    // test. The wait at the end lets the event loop finish closing the box, because the next round
    // searches for a box of the same name and could otherwise find the old one.
    auto answer = [&](const char* button) {
        child<QPushButton>(page.detailView(), "corrections.detail.delete")->click();
        auto* box = child<QMessageBox>(page.detailView(), "corrections.deleteConfirmation");
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Fix")));
        child<QPushButton>(box, button)->click();
        QTest::qWait(50);
    };
    answer("alert.cancel");
    EXPECT_EQ(rawCount(QStringLiteral("correction")), 1);
    answer("alert.confirm");
    EXPECT_EQ(rawCount(QStringLiteral("correction")), 0);
    EXPECT_FALSE(page.selectedCorrectionId());
    EXPECT_TRUE(child(&page, "corrections.placeholder")->isVisibleTo(&page));
}

TEST_F(CorrectionsUi, TheBannerFollowsTheEngine)
{
    auto* banner = new QLabel(QStringLiteral("set up a model"));
    CorrectionsView page(context(), engine, banner);
    EXPECT_FALSE(banner->isHidden());
    setField(*settings, LLMVendor::groq, "apiKey", QStringLiteral("gk"));
    settings->setVendor(LLMVendor::groq);
    // Runs the task to its end before the banner is looked at. The fatal check that follows keeps
    // a failed configuration from being reported as a banner problem.
    test::runTask(engine.reconfigure());
    ASSERT_TRUE(engine.isConfigured());
    EXPECT_TRUE(banner->isHidden());
}

// Every write of the page and its sheet can fail for real (a file size limit,
// another file in the library's place). Each is logged and told in a window
// that names what was not saved and why; a sheet stays open with what was
// typed, the switch springs back, and a correction whose delete failed stays
// shown.
TEST_F(CorrectionsUi, AFailedWriteIsToldAndLosesNothing)
{
    using test::StoreFault;
    const Correction fix = store(QStringLiteral("Fix"), QStringLiteral("p"));
    CorrectionsView page(context(), engine);
    page.select(fix.id);
    auto* list = child<QListWidget>(&page, "corrections.list");

    // Both faults run against the same page and library, so each round has to end as it began: one
    // correction, switched on and selected.
    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        // A new capture for each round, so a message logged under the first fault cannot satisfy
        // the second.
        LogCapture logs;

        {
            // The fault lasts as long as this block. The check of the alert stays inside because
            // it needs the fault object to compare the reason told.
            StoreFault fault(kind, storePath());
            row(page, 0)->toggle()->click();
            EXPECT_TRUE(row(page, 0)->toggle()->isChecked()) << "the switch springs back";
            test::expectStoreFailureTold(&page, "corrections.failure", "correction_toggle_failed",
                                         uiTextArg("correction_stays_on_detail", {QStringLiteral("Fix")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save correction toggle: ")));

        // A QPointer turns null when its sheet is deleted, so the check below can tell a sheet
        // that stayed open from one that closed, without touching freed memory.
        QPointer<CorrectionEditorSheet> sheet = page.detailView()->openEditor();
        fill(sheet, QStringLiteral("Renamed"), QStringLiteral("p2"));
        {
            StoreFault fault(kind, storePath());
            sheet->saveButton()->click();
            test::expectStoreFailureTold(sheet, "correctionEditor.failure", "correction_save_failed",
                                         uiTextArg("correction_edit_failed_detail", {QStringLiteral("Fix")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save correction edit: ")));
        ASSERT_TRUE(sheet) << "the sheet stays open";
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Renamed"));
        EXPECT_EQ(sheet->promptField()->toPlainText(), QStringLiteral("p2"));
        EXPECT_EQ(child<QLabel>(page.detailView(), "corrections.detail.name")->text(), QStringLiteral("Fix"));
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Deferred deletions are not carried out by ordinary event processing, so they are flushed
        // here. The old sheet is then gone before another one opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QPointer<CorrectionEditorSheet> adding = page.openNewCorrection();
        fill(adding, QStringLiteral("Polite"), QStringLiteral("Make it polite"));
        {
            StoreFault fault(kind, storePath());
            adding->saveButton()->click();
            test::expectStoreFailureTold(adding, "correctionEditor.failure", "correction_save_failed",
                                         uiTextArg("correction_add_failed_detail", {QStringLiteral("Polite")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save new correction: ")));
        ASSERT_TRUE(adding) << "the sheet stays open";
        EXPECT_TRUE(adding->isVisible());
        EXPECT_EQ(adding->nameField()->text(), QStringLiteral("Polite"));
        EXPECT_EQ(adding->promptField()->toPlainText(), QStringLiteral("Make it polite"));
        EXPECT_EQ(list->count(), 1);
        EXPECT_EQ(page.selectedCorrectionId(), std::optional<QUuid>(fix.id));
        // Once the library takes writes again, the same sheet saves what was typed.
        adding->saveButton()->click();
        // A successful save closes and deletes the sheet, which empties the pointer. The deletion
        // comes later through the event loop, hence the wait.
        EXPECT_TRUE(test::waitUntil([&] { return adding.isNull(); }));
        ASSERT_EQ(list->count(), 2);
        ASSERT_TRUE(page.selectedCorrectionId());
        EXPECT_EQ(stored(*page.selectedCorrectionId()).prompt, QStringLiteral("Make it polite"));
        // Removes the extra correction directly, without the question, to get back to one row. The
        // selection was on it, so the original has to be selected again.
        page.deleteCorrection(stored(*page.selectedCorrectionId()));
        page.select(fix.id);

        {
            StoreFault fault(kind, storePath());
            child<QPushButton>(page.detailView(), "corrections.detail.delete")->click();
            child<QPushButton>(child<QMessageBox>(page.detailView(), "corrections.deleteConfirmation"), "alert.confirm")
                ->click();
            test::expectStoreFailureTold(&page, "corrections.failure", "correction_delete_failed",
                                         uiTextArg("correction_delete_failed_detail", {QStringLiteral("Fix")}), fault);
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save after correction delete: ")));
        EXPECT_EQ(list->count(), 1) << "the correction stays shown";
        EXPECT_EQ(page.selectedCorrectionId(), std::optional<QUuid>(fix.id));

        // As stored, as the page shows it; nothing of the failures rides along.
        EXPECT_EQ(rawCount(QStringLiteral("correction")), 1);
        // Compares the whole value. The retried save above came after the failed switch and the
        // failed rename, so had either stayed pending in the context, it would have been written
        // along with it and would show here.
        EXPECT_EQ(stored(fix.id), fix);
    }
}

TEST_F(CorrectionsUi, ANameWithMarkupShowsAsWrittenInTheRowTheDetailAndTheDeleteQuestion)
{
    const Correction marked = store(test::kMarkup, test::kMarkup);
    CorrectionsView page(context(), engine);
    page.show();
    page.select(marked.id);
    // The helpers return the offending texts, so an empty list is a pass, and the joined list in
    // the message names the culprits.
    EXPECT_TRUE(test::richTextLabels(&page).isEmpty()) << test::richTextLabels(&page).join(u'|').toStdString();
    EXPECT_TRUE(test::richToolTips(&page).isEmpty()) << test::richToolTips(&page).join(u'|').toStdString();
    child<QPushButton>(page.detailView(), "corrections.detail.delete")->click();
    auto* box = child<QMessageBox>(page.detailView(), "corrections.deleteConfirmation");
    ASSERT_TRUE(box);
    // Two checks are needed: the markup must be present unaltered, and the box must not render it
    // as rich text.
    EXPECT_TRUE(box->informativeText().contains(test::kMarkup));
    EXPECT_TRUE(test::richTextInBox(box).isEmpty()) << test::richTextInBox(box).join(u'|').toStdString();
    child<QPushButton>(box, "alert.cancel")->click();
}
