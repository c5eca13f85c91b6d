#include "core/Log.h"
#include "desktop/model/LiveQuery.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/library/HistoryPage.h"
#include "desktop/ui/library/LibraryUiSupport.h"
#include "desktop/text/Strings.h"

using namespace quilo;
using namespace quilo::test;

namespace {
class HistoryPageUiTest : public UiFixture {
protected:
    std::unique_ptr<ui::HistoryPage> open()
    {
        auto page = std::make_unique<ui::HistoryPage>(context(), clock());
        page->resize(900, 640);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }
    QPushButton* noteButton(QWidget* page) { return page->findChild<QPushButton*>(QStringLiteral("history.detail.note")); }
    QString shownContent(QWidget* page)
    {
        auto* view = page->findChild<ui::DataTextView*>(QStringLiteral("history.detail.content"));
        return view ? view->text() : QString();
    }
};
}  // namespace

// Now is 2 April 2026, 12:00 in Berlin; summer time began on 29 March, so
// seven calendar days back (26 March 12:00 CET) is only 167 hours ago.
TEST_F(HistoryPageUiTest, ListsNewestFirstInDateSectionsAcrossADaylightSavingChange)
{
    addRecording(QStringLiteral("older than a month"), berlinTime(2026, 2, 1, 9, 0));
    addRecording(QStringLiteral("167.5 hours ago: outside the calendar week"), berlinTime(2026, 3, 26, 11, 30));
    addRecording(QStringLiteral("inside the week"), berlinTime(2026, 3, 26, 12, 30));
    addRecording(QStringLiteral("yesterday late"), berlinTime(2026, 4, 1, 23, 59));
    addRecording(QStringLiteral("today at midnight"), berlinTime(2026, 4, 2, 0, 0));
    addRecording(QStringLiteral("today later"), berlinTime(2026, 4, 2, 11, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));

    EXPECT_EQ(listTexts(history.list()),
              QStringList({uiText("today"), QStringLiteral("today later"), QStringLiteral("today at midnight"),
                           uiText("yesterday"), QStringLiteral("yesterday late"),
                           uiText("last_week"), QStringLiteral("inside the week"),
                           uiText("last_30_days"), QStringLiteral("167.5 hours ago: outside the calendar week"),
                           uiText("older"), QStringLiteral("older than a month")}));
    EXPECT_FALSE(history.empty()->isVisible());
    EXPECT_TRUE(history.showsPlaceholder());
    expectNoBareKeys(page.get());
    shot(page.get(), QStringLiteral("history-list"));

    // A dictation stored while the page is open lands on top of today.
    addRecording(QStringLiteral("just dictated"), berlinTime(2026, 4, 2, 11, 59));
    EXPECT_EQ(history.list()->item(1)->text(), QStringLiteral("just dictated"));
}

TEST_F(HistoryPageUiTest, SearchFiltersTheListButNotTheDetailOrTheEmptyText)
{
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    EXPECT_TRUE(history.empty()->isVisible());
    EXPECT_TRUE(history.showsPlaceholder());
    shot(page.get(), QStringLiteral("history-empty"));

    const Recording milk = addRecording(QStringLiteral("Buy MILK and bread"), berlinTime(2026, 4, 2, 9, 0));
    const Recording cafe = addRecording(QStringLiteral("Meet at the café"), berlinTime(2026, 4, 2, 10, 0));
    EXPECT_FALSE(history.empty()->isVisible());
    history.click(cafe.id);
    ASSERT_EQ(shownContent(page.get()), cafe.content);

    QTest::keyClicks(history.search(), QStringLiteral("milk"));
    EXPECT_EQ(listTexts(history.list()), QStringList({uiText("today"), milk.content}));
    // The selected dictation is hidden by the search yet still shown in full.
    EXPECT_EQ(shownContent(page.get()), cafe.content);
    EXPECT_TRUE(history.list()->selectedItems().isEmpty());

    history.search()->setText(QStringLiteral("cafe"));  // accents count
    EXPECT_EQ(history.list()->count(), 0);
    EXPECT_FALSE(history.empty()->isVisible());  // the store is not empty
    history.search()->setText(QStringLiteral("CAFÉ"));
    EXPECT_EQ(listTexts(history.list()), QStringList({uiText("today"), cafe.content}));
    EXPECT_TRUE(history.list()->itemForId(cafe.id)->isSelected());
}

TEST_F(HistoryPageUiTest, CopyPutsTheWholeTextOnTheClipboard)
{
    const QString longText = QStringLiteral("word ").repeated(40) + QStringLiteral("the end");
    const Recording r = addRecording(longText, berlinTime(2026, 4, 2, 9, 0));
    const Recording other = addRecording(QStringLiteral("second"), berlinTime(2026, 4, 2, 8, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    EXPECT_EQ(history.list()->itemForId(r.id)->text(), r.preview());
    EXPECT_TRUE(history.list()->itemForId(r.id)->text().endsWith(QStringLiteral("...")));

    ui::copyPlainText(QStringLiteral("what was there before"));
    history.click(r.id);
    history.clickButton("history.detail.copy");
    EXPECT_EQ(clipboardSeenByXclip(), longText);

    history.chooseFromRowMenu(other.id, "copy");
    EXPECT_EQ(clipboardSeenByXclip(), QStringLiteral("second"));
}

TEST_F(HistoryPageUiTest, RowMenuDeletesAtOnceAndClearsOnlyItsOwnSelection)
{
    const Recording a = addRecording(QStringLiteral("a"), berlinTime(2026, 4, 2, 9, 0));
    const Recording b = addRecording(QStringLiteral("b"), berlinTime(2026, 4, 2, 8, 0));
    const Recording c = addRecording(QStringLiteral("c"), berlinTime(2026, 4, 2, 7, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    history.click(a.id);

    history.chooseFromRowMenu(b.id, "delete");
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 2);
    EXPECT_EQ(history.list()->itemForId(b.id), nullptr);
    EXPECT_EQ(shownContent(page.get()), QStringLiteral("a"));
    EXPECT_EQ(page->selectedId(), a.id);

    history.chooseFromRowMenu(a.id, "delete");
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);
    EXPECT_FALSE(page->selectedId().has_value());
    EXPECT_TRUE(history.showsPlaceholder());
    EXPECT_NE(history.list()->itemForId(c.id), nullptr);
}

TEST_F(HistoryPageUiTest, SaveAsNoteStoresOnceAndFollowsNotesAnywhere)
{
    const Recording first = addRecording(QStringLiteral("Call the dentist"), berlinTime(2026, 4, 2, 9, 0));
    const Recording twin = addRecording(QStringLiteral("Call the dentist"), berlinTime(2026, 4, 2, 8, 0));
    const Recording lower = addRecording(QStringLiteral("call the dentist"), berlinTime(2026, 4, 2, 7, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));

    history.click(first.id);
    ASSERT_TRUE(noteButton(page.get())->isEnabled());
    history.clickButton("history.detail.note");
    EXPECT_FALSE(noteButton(page.get())->isEnabled());
    EXPECT_EQ(rawCount(QStringLiteral("note")), 1);
    const Note stored = context().fetch<Note>()->first();
    EXPECT_EQ(stored.sourceRecordingId, first.id);
    EXPECT_EQ(stored.content, first.content);
    shot(page.get(), QStringLiteral("history-detail"));

    history.click(twin.id);  // the same text: already a note
    EXPECT_FALSE(noteButton(page.get())->isEnabled());
    history.click(lower.id);  // differs in case: not a note yet
    EXPECT_TRUE(noteButton(page.get())->isEnabled());

    // Deleting the note elsewhere (the notes page) enables "note" again.
    history.click(first.id);
    context().remove(stored);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_TRUE(noteButton(page.get())->isEnabled());
}

TEST_F(HistoryPageUiTest, AFailedChangeIsShownAndThePageKeepsWhatIsStored)
{
    const Recording r = addRecording(QStringLiteral("stays"), berlinTime(2026, 4, 2, 9, 0));
    rawExecute(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON recording BEGIN SELECT RAISE(ABORT, 'disk is read-only'); END"));
    rawExecute(QStringLiteral("CREATE TRIGGER refuse2 BEFORE INSERT ON note BEGIN SELECT RAISE(ABORT, 'disk is read-only'); END"));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));

    history.chooseFromRowMenu(r.id, "delete");
    QMessageBox* alert = waitForAlert(QStringLiteral("history.failure"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->informativeText().contains(QLatin1String("disk is read-only")));
    shot(alert, QStringLiteral("history-failure"));
    clickAlertButton(alert, ui::kAlertOkButton);
    EXPECT_NE(history.list()->itemForId(r.id), nullptr);
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);

    history.click(r.id);
    history.clickButton("history.detail.note");
    alert = waitForAlert(QStringLiteral("history.failure"));
    ASSERT_NE(alert, nullptr);
    clickAlertButton(alert, ui::kAlertOkButton);
    EXPECT_TRUE(noteButton(page.get())->isEnabled());
    EXPECT_EQ(rawCount(QStringLiteral("note")), 0);
    EXPECT_FALSE(context().hasChanges());
}

// Dictated text is data: markup in it is shown as typed, never rendered.
TEST_F(HistoryPageUiTest, MarkupInADictationShowsLiterally)
{
    const QString markup = QStringLiteral("<b>x</b><img src=x>");
    const Recording r = addRecording(markup, berlinTime(2026, 4, 2, 9, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    EXPECT_EQ(history.list()->itemForId(r.id)->text(), markup);
    history.click(r.id);
    auto* view = page->findChild<ui::DataTextView*>(QStringLiteral("history.detail.content"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->toPlainText(), markup);
    EXPECT_FALSE(view->toHtml().contains(QLatin1String("<img")));
    EXPECT_FALSE(view->acceptRichText());
    for (QLabel* label : page->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    shot(page.get(), QStringLiteral("history-markup"));
}

// One recording whose id is damaged: it is left out (and logged); every other one is listed.
TEST_F(HistoryPageUiTest, ADamagedRowIsLeftOutAndTheRestIsListed)
{
    addRecording(QStringLiteral("first"), berlinTime(2026, 4, 2, 9, 0));
    const Recording damaged = addRecording(QStringLiteral("damaged"), berlinTime(2026, 4, 2, 10, 0));
    addRecording(QStringLiteral("third"), berlinTime(2026, 4, 2, 11, 0));
    rawExecute(QStringLiteral("UPDATE recording SET id = 'not-a-uuid' WHERE content = 'damaged'"));
    LogCapture capture;
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    EXPECT_EQ(listTexts(history.list()), QStringList({uiText("today"), QStringLiteral("third"), QStringLiteral("first")}));
    EXPECT_FALSE(history.empty()->isVisible());
    EXPECT_TRUE(capture.contains(QStringLiteral("left out an unreadable row"))) << "the damaged row is logged";
    // A dictation stored meanwhile still shows up with the others.
    addRecording(QStringLiteral("new"), berlinTime(2026, 4, 2, 11, 30));
    EXPECT_EQ(history.list()->item(1)->text(), QStringLiteral("new"));
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 4) << "nothing is deleted";
}
