/*
 * Drives the notes page through its real widgets and checks each action against the list, the
 * detail pane, the clipboard and the stored rows. Tests put notes into the fixture's store,
 * usually before opening the page, then act through a LibraryPageDriver bound to the page and the
 * "notes" name prefix. Group headings depend on the fixture's clock, so the dates given to notes
 * are chosen relative to 2 April 2026. Row counts come from the store rather than the list, so a
 * change that only reached the screen would fail.
 */
#include "desktop/text/Strings.h"
#include "desktop/ui/LibraryUiSupport.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/library/NotesPage.h"

#include <QPointer>

using namespace quilo;
using namespace quilo::test;

namespace {
class NotesPageUiTest : public UiFixture {
protected:
    // The caller owns the page and must keep it alive for as long as the driver made from its raw
    // pointer. A window that is not exposed in time records a failure, but the page is still
    // returned.
    std::unique_ptr<ui::NotesPage> open()
    {
        auto page = std::make_unique<ui::NotesPage>(context(), clock());
        page->resize(900, 640);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }
    // Gives an empty string both when the detail view does not exist and when its text is empty,
    // so comparing with a non-empty text also proves that the view is there.
    QString shownContent(QWidget* page)
    {
        auto* view = page->findChild<ui::DataTextView*>(QStringLiteral("notes.detail.content"));
        return view ? view->text() : QString();
    }
};
}  // namespace

TEST_F(NotesPageUiTest, DeleteFromTheDetailAsksFirst)
{
    const Note keep = addNote(QStringLiteral("Keep this"), berlinTime(2026, 4, 2, 9, 0));
    const Note old = addNote(QStringLiteral("From yesterday"), berlinTime(2026, 4, 1, 9, 0));
    auto page = open();
    LibraryPageDriver notes(page.get(), QStringLiteral("notes"));
    EXPECT_EQ(listTexts(notes.list()),
              QStringList({uiText("today"), QStringLiteral("Keep this"), uiText("yesterday"),
                           QStringLiteral("From yesterday")}));
    expectNoBareKeys(page.get());
    notes.click(keep.id);
    shot(page.get(), QStringLiteral("notes-detail"));

    notes.clickButton("notes.detail.delete");
    QMessageBox* alert = waitForAlert(QStringLiteral("notes.deleteAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), uiText("delete_note"));
    EXPECT_EQ(alert->informativeText(), uiText("delete_note_confirmation"));
    shot(alert, QStringLiteral("notes-delete-alert"));
    clickAlertButton(alert, ui::kAlertCancelButton);
    // Cancel must leave everything as it was: both rows stored, the same note selected and its
    // text still shown.
    EXPECT_EQ(rawCount(QStringLiteral("note")), 2);
    EXPECT_EQ(page->selectedId(), keep.id);
    EXPECT_EQ(shownContent(page.get()), QStringLiteral("Keep this"));

    notes.clickButton("notes.detail.delete");
    alert = waitForAlert(QStringLiteral("notes.deleteAlert"));
    ASSERT_NE(alert, nullptr);
    // Confirming may destroy the alert, so the failure message below reads it through a QPointer,
    // which turns null instead of dangling.
    QPointer<QMessageBox> confirmed(alert);
    clickAlertButton(alert, ui::kAlertConfirmButton);
    // The streamed details are evaluated only when the wait fails, so the extra wait for a failure
    // alert costs a passing run nothing.
    ASSERT_TRUE(waitUntil([&] { return rawCount(QStringLiteral("note")) == 1; }))
        << "notes stored: " << rawCount(QStringLiteral("note")) << ", alert "
        << (confirmed ? (confirmed->isVisible() ? "still shown" : "hidden") : "gone")
        << ", failure shown: " << (waitForAlert(QStringLiteral("notes.failure")) != nullptr)
        << ", selected: " << (page->selectedId() ? page->selectedId()->toString().toStdString() : std::string("none"));
    EXPECT_FALSE(page->selectedId().has_value());
    EXPECT_TRUE(notes.showsPlaceholder());
    // The "today" heading goes with the last note under it.
    EXPECT_EQ(listTexts(notes.list()), QStringList({uiText("yesterday"), old.content}));
}

// A delete the library does not keep (a file size limit, another file in
// the library's place): told what and why, and the note stays listed.
TEST_F(NotesPageUiTest, AFailedDeleteIsToldWhatAndWhyAndTheNoteStays)
{
    const Note note = addNote(QStringLiteral("Keep this"), berlinTime(2026, 4, 2, 9, 0));
    auto page = open();
    LibraryPageDriver notes(page.get(), QStringLiteral("notes"));
    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        {
            // The inner block limits the fault to the delete and its alert; the checks after it
            // run once the fault object is destroyed. The same note serves both kinds, so the
            // first pass must leave it in place for the second.
            StoreFault fault(kind, storePath());
            notes.chooseFromRowMenu(note.id, "delete");
            expectStoreFailureTold(page.get(), "notes.failure", "note_delete_failed",
                                   uiText("note_delete_failed_detail"), fault);
        }
        EXPECT_TRUE(notes.lists(note.id));
        EXPECT_EQ(rawCount(QStringLiteral("note")), 1);
    }
}

TEST_F(NotesPageUiTest, RowMenuActsAtOnceAndCopiesTheWholeText)
{
    // The two lengths sit on either side of the preview limit: 100 characters are listed whole,
    // while 101 become the first 100 plus "...", 103 in all.
    const QString exactly100 = QString(QLatin1Char('n')).repeated(100);
    const QString long101 = QString(QLatin1Char('m')).repeated(101);
    const Note a = addNote(exactly100, berlinTime(2026, 4, 2, 9, 0));
    const Note b = addNote(long101, berlinTime(2026, 4, 2, 8, 0));
    auto page = open();
    LibraryPageDriver notes(page.get(), QStringLiteral("notes"));
    EXPECT_EQ(notes.textOf(a.id), exactly100);
    EXPECT_EQ(notes.textOf(b.id), long101.left(100) + QStringLiteral("..."));

    // One note is selected while the menu opens on the other, which shows that the menu acts on
    // its own row and the detail button on the selection.
    notes.click(a.id);
    notes.chooseFromRowMenu(b.id, "copy");
    EXPECT_EQ(clipboardSeenByXclip(), long101);
    notes.clickButton("notes.detail.copy");
    EXPECT_EQ(clipboardSeenByXclip(), exactly100);

    notes.chooseFromRowMenu(b.id, "delete");  // no question asked
    // There is no wait here, so the delete must already be stored when the menu call returns.
    EXPECT_EQ(rawCount(QStringLiteral("note")), 1);
    EXPECT_EQ(page->selectedId(), a.id);
    EXPECT_EQ(shownContent(page.get()), exactly100);
}

TEST_F(NotesPageUiTest, SearchAndEmptyStore)
{
    auto page = open();
    LibraryPageDriver notes(page.get(), QStringLiteral("notes"));
    EXPECT_TRUE(notes.empty()->isVisible());
    EXPECT_TRUE(notes.showsPlaceholder());
    shot(page.get(), QStringLiteral("notes-empty"));
    // These notes arrive while the page is open, so it has to follow the store without being
    // reopened.
    addNote(QStringLiteral("Groceries: eggs"), berlinTime(2026, 4, 2, 9, 0));
    // 10 March is 23 days before 2 April, hence the "last_30_days" heading below. The markup must
    // be listed and searched as plain characters.
    addNote(QStringLiteral("<b>x</b><img src=x>"), berlinTime(2026, 3, 10, 9, 0));
    EXPECT_FALSE(notes.empty()->isVisible());
    notes.setSearch(QStringLiteral("EGGS"));
    EXPECT_EQ(listTexts(notes.list()), QStringList({uiText("today"), QStringLiteral("Groceries: eggs")}));
    notes.setSearch(QStringLiteral("eggs "));  // the trailing space counts
    EXPECT_EQ(notes.list()->count(), 0);
    // A search without matches is not an empty store, so the empty-store view stays hidden.
    EXPECT_FALSE(notes.empty()->isVisible());
    notes.setSearch(QStringLiteral("<img"));
    EXPECT_EQ(listTexts(notes.list()), QStringList({uiText("last_30_days"), QStringLiteral("<b>x</b><img src=x>")}));
}

// A listed note whose text is changed (elsewhere, or by another window) takes
// the height of its new text, taller and shorter again.
TEST_F(NotesPageUiTest, AnEditedNoteTakesTheHeightOfItsNewText)
{
    Note edited = addNote(QStringLiteral("Short"), now.addSecs(-60));
    // 38 characters repeated four times make 152, past the 100-character preview limit, so the row
    // shows a cut text.
    const Note longOne =
        addNote(QStringLiteral("words that need two lines in the list ").repeated(4), now.addSecs(-30));
    auto page = open();
    LibraryPageDriver notes(page.get(), QStringLiteral("notes"));
    ui::LibraryList* list = notes.list();
    // Looks the row up by id on each call, so the answer holds even if an update moves the row.
    const auto height = [&](const QUuid& id) { return list->visualRect(list->indexForId(id)).height(); };
    const int one = height(edited.id);
    const int two = height(longOne.id);
    // If both rows had one height, the loop below could not tell a resized row from an unchanged
    // one.
    ASSERT_GT(two, one);

    // The expected heights are measured from real rows rather than written as pixels, so they
    // follow the font in use.
    for (const auto& [text, expected] :
         {std::pair{longOne.content, two}, std::pair{QStringLiteral("Short again"), one}}) {
        edited.content = text;
        context().update(edited);
        ASSERT_TRUE(context().save().has_value());
        // The row holds the preview, not the content, so the wait compares with preview().
        ASSERT_TRUE(waitUntil([&] { return notes.textOf(edited.id) == edited.preview(); }, std::chrono::seconds(5)))
            << notes.textOf(edited.id).toStdString();
        // Lets pending layout work run before the height is measured, since the new text can be
        // readable before the row is resized.
        QCoreApplication::processEvents();
        EXPECT_EQ(height(edited.id), expected) << text.toStdString();
    }
}

// A long note shows its start under the line that says so; Copy copies all of it.
TEST_F(NotesPageUiTest, ALongNoteShowsItsStartAndCopiesWhole)
{
    // Ten characters times 30,000 give 300,000.
    const QString longText = QStringLiteral("long note ").repeated(30'000);
    const Note note = addNote(longText, berlinTime(2026, 4, 2, 9, 0));
    auto page = open();
    LibraryPageDriver notes(page.get(), QStringLiteral("notes"));
    notes.click(note.id);
    const QString shown = shownContent(page.get());
    EXPECT_LE(shown.size(), ui::DetailText::kShownCharacters);
    EXPECT_TRUE(longText.startsWith(shown));
    auto* rest = page->findChild<QLabel*>(QStringLiteral("notes.detail.content.rest"));
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(rest->isVisible());
    shot(page.get(), QStringLiteral("notes-long-text"));
    notes.clickButton("notes.detail.copy");
    // The clipboard must hold the full text, not the shortened part read from the view above.
    EXPECT_EQ(clipboardSeenByXclip(), longText);
}
