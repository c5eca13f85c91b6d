#include "core/Log.h"
#include "desktop/model/LiveQuery.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/LibraryUiSupport.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/library/HistoryPage.h"

#include <QAccessible>
#include <QLocale>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <malloc.h>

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
    QPushButton* noteButton(QWidget* page)
    {
        return page->findChild<QPushButton*>(QStringLiteral("history.detail.note"));
    }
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
                           uiText("yesterday"), QStringLiteral("yesterday late"), uiText("last_week"),
                           QStringLiteral("inside the week"), uiText("last_30_days"),
                           QStringLiteral("167.5 hours ago: outside the calendar week"), uiText("older"),
                           QStringLiteral("older than a month")}));
    EXPECT_FALSE(history.empty()->isVisible());
    EXPECT_TRUE(history.showsPlaceholder());
    expectNoBareKeys(page.get());
    shot(page.get(), QStringLiteral("history-list"));

    // A dictation stored while the page is open lands on top of today.
    addRecording(QStringLiteral("just dictated"), berlinTime(2026, 4, 2, 11, 59));
    EXPECT_EQ(history.rowText(1), QStringLiteral("just dictated"));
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

    history.typeSearch(QStringLiteral("milk"));
    EXPECT_EQ(listTexts(history.list()), QStringList({uiText("today"), milk.content}));
    // The selected dictation is hidden by the search yet still shown in full.
    EXPECT_EQ(shownContent(page.get()), cafe.content);
    EXPECT_TRUE(history.nothingSelected());

    history.setSearch(QStringLiteral("cafe"));  // accents count
    EXPECT_EQ(history.list()->count(), 0);
    EXPECT_FALSE(history.empty()->isVisible());  // the store is not empty
    history.setSearch(QStringLiteral("CAFÉ"));
    EXPECT_EQ(listTexts(history.list()), QStringList({uiText("today"), cafe.content}));
    EXPECT_TRUE(history.isSelected(cafe.id));
}

TEST_F(HistoryPageUiTest, CopyPutsTheWholeTextOnTheClipboard)
{
    const QString longText = QStringLiteral("word ").repeated(40) + QStringLiteral("the end");
    const Recording r = addRecording(longText, berlinTime(2026, 4, 2, 9, 0));
    const Recording other = addRecording(QStringLiteral("second"), berlinTime(2026, 4, 2, 8, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    EXPECT_EQ(history.textOf(r.id), r.preview());
    EXPECT_TRUE(history.textOf(r.id).endsWith(QStringLiteral("...")));

    ui::copyPlainText(QStringLiteral("what was there before"));
    history.click(r.id);
    history.clickButton("history.detail.copy");
    EXPECT_EQ(clipboardSeenByXclip(), longText);

    history.chooseFromRowMenu(other.id, "copy");
    EXPECT_EQ(clipboardSeenByXclip(), QStringLiteral("second"));
}

// A transcript far longer than a screen shows its start (laying out all of it
// held the window for seconds), with a line below that says so; Copy still
// copies every character.
TEST_F(HistoryPageUiTest, ALongTextShowsItsStartAndCopiesWhole)
{
    const QString longText = QStringLiteral("meeting minutes ").repeated(20'000) + QStringLiteral("the end");
    const Recording r = addRecording(longText, berlinTime(2026, 4, 2, 9, 0));
    const Recording shortOne = addRecording(QStringLiteral("A short one"), berlinTime(2026, 4, 2, 8, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    history.click(r.id);

    auto* view = page->findChild<ui::DataTextView*>(QStringLiteral("history.detail.content"));
    ASSERT_NE(view, nullptr);
    const QString shown = view->text();
    EXPECT_LE(shown.size(), ui::DetailText::kShownCharacters);
    EXPECT_GT(shown.size(), ui::DetailText::kShownCharacters / 2);
    EXPECT_TRUE(longText.startsWith(shown));
    EXPECT_TRUE(shown.endsWith(QLatin1Char(' '))) << "cut between words";
    EXPECT_LT(view->document()->characterCount(), ui::DetailText::kShownCharacters + 2) << "only the start is laid out";
    auto* rest = page->findChild<QLabel*>(QStringLiteral("history.detail.content.rest"));
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(rest->isVisible());
    EXPECT_TRUE(rest->text().contains(QLocale().toString(longText.size()))) << rest->text().toStdString();
    expectNoBareKeys(page.get());
    shot(page.get(), QStringLiteral("history-long-text"));
    page->resize(page->minimumSizeHint());
    QCoreApplication::processEvents();
    EXPECT_TRUE(rest->isVisible());
    shot(page.get(), QStringLiteral("history-long-text-small"));

    ui::copyPlainText(QStringLiteral("what was there before"));
    history.clickButton("history.detail.copy");
    EXPECT_EQ(clipboardSeenByXclip(), longText);

    history.click(shortOne.id);
    EXPECT_EQ(shownContent(page.get()), QStringLiteral("A short one"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("history.detail.content.rest")), nullptr);
}

// Where a long text is cut: after a space near the limit, else between two
// user-perceived characters (never inside a letter with its marks).
TEST(DetailTextLength, CutsBetweenWordsOrCharacters)
{
    const QString devanagari = QStringLiteral("\u0915\u094D\u0937\u093F");  // one character of four code units
    struct Case {
        const char* name;
        QString text;
        qsizetype limit;
        qsizetype expected;
    };
    const QList<Case> cases{
        {"shorter than the limit", QStringLiteral("abc"), 10, 3},
        {"exactly the limit", QStringLiteral("abcdefghij"), 10, 10},
        {"after the last space", QStringLiteral("aaaa bbbb cccc"), 12, 10},
        {"no space: at the limit", QStringLiteral("x").repeated(50), 10, 10},
        {"no space: before the character the limit cuts", devanagari.repeated(10), 10, 8},
        {"a space far back does not count", QStringLiteral("a ") + QStringLiteral("x").repeated(2000), 1000, 1000},
    };
    for (const Case& c : cases) {
        const qsizetype length = ui::detailTextLength(c.text, c.limit);
        EXPECT_EQ(length, c.expected) << c.name;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, c.text);
        finder.setPosition(length);
        EXPECT_TRUE(finder.isAtBoundary()) << c.name;
    }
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
    EXPECT_FALSE(history.lists(b.id));
    EXPECT_EQ(shownContent(page.get()), QStringLiteral("a"));
    EXPECT_EQ(page->selectedId(), a.id);

    history.chooseFromRowMenu(a.id, "delete");
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);
    EXPECT_FALSE(page->selectedId().has_value());
    EXPECT_TRUE(history.showsPlaceholder());
    EXPECT_TRUE(history.lists(c.id));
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

// A delete or a Save as Note the library does not keep, as the user meets it
// (a file size limit, another file in the library's place): told in a window
// that says what was not done, why in plain words, then the store's own words.
TEST_F(HistoryPageUiTest, AFailedChangeIsToldWhatAndWhyAndThePageKeepsWhatIsStored)
{
    const Recording r = addRecording(QStringLiteral("stays"), berlinTime(2026, 4, 2, 9, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));

    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        {
            StoreFault fault(kind, storePath());
            history.chooseFromRowMenu(r.id, "delete");
            // The picture is taken where files may still grow.
            if (kind == StoreFault::Kind::replacedFile) {
                QMessageBox* alert = waitForAlert(QStringLiteral("history.failure"));
                ASSERT_NE(alert, nullptr);
                // Beside the page, which keeps the keyboard and stays usable.
                EXPECT_EQ(alert->windowModality(), Qt::NonModal);
                EXPECT_FALSE(alert->isActiveWindow());
                shot(alert, QStringLiteral("history-failure"));
            }
            expectStoreFailureTold(page.get(), "history.failure", "history_delete_failed",
                                   uiText("history_delete_failed_detail"), fault);
        }
        EXPECT_TRUE(history.lists(r.id));
        EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);

        history.click(r.id);
        {
            StoreFault fault(kind, storePath());
            history.clickButton("history.detail.note");
            expectStoreFailureTold(page.get(), "history.failure", "library_save_failed",
                                   uiText("library_save_failed_detail"), fault);
        }
        EXPECT_TRUE(noteButton(page.get())->isEnabled());
        EXPECT_EQ(rawCount(QStringLiteral("note")), 0);
        EXPECT_FALSE(context().hasChanges());
    }
}

// Dictated text is data: markup in it is shown as typed, never rendered.
TEST_F(HistoryPageUiTest, MarkupInADictationShowsLiterally)
{
    const QString markup = QStringLiteral("<b>x</b><img src=x>");
    const Recording r = addRecording(markup, berlinTime(2026, 4, 2, 9, 0));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    EXPECT_EQ(history.textOf(r.id), markup);
    history.click(r.id);
    auto* view = page->findChild<ui::DataTextView*>(QStringLiteral("history.detail.content"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->toPlainText(), markup);
    EXPECT_FALSE(view->toHtml().contains(QLatin1String("<img")));
    EXPECT_FALSE(view->acceptRichText());
    for (QLabel* label : page->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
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
    EXPECT_EQ(listTexts(history.list()),
              QStringList({uiText("today"), QStringLiteral("third"), QStringLiteral("first")}));
    EXPECT_FALSE(history.empty()->isVisible());
    EXPECT_TRUE(capture.contains(QStringLiteral("left out an unreadable row"))) << "the damaged row is logged";
    // A dictation stored meanwhile still shows up with the others.
    addRecording(QStringLiteral("new"), berlinTime(2026, 4, 2, 11, 30));
    EXPECT_EQ(history.rowText(1), QStringLiteral("new"));
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 4) << "nothing is deleted";
}

// A long history: every row on screen is as tall as its text, wherever the
// list is scrolled, though rows are measured only once they are seen (until
// then, a row of wide dashes is laid out short and a row of letters with many
// marks tall); the keyboard reaches the last row; screen readers hear each
// row's text, the rows alone, each with its day and time as its description.
TEST_F(HistoryPageUiTest, ALongHistoryShowsEveryRowItsTextsHeightAndReadsItsRows)
{
    const QString dashes = QString(QChar(0x2014)).repeated(28);                       // two lines
    const QString marked = QStringLiteral("e\u0301\u0302\u0303\u0304").repeated(10);  // one line
    const Recording twoLines =
        addRecording(QStringLiteral("words that need two lines in the list ").repeated(3), now.addSecs(-1));
    const Recording oneLine = addRecording(QStringLiteral("One line"), now.addSecs(-2));
    QList<Recording> made;
    for (int i = 0; i < 400; ++i)
        made << addRecording(i % 3 == 0       ? dashes + QString::number(i)
                                 : i % 3 == 1 ? marked + QString::number(i)
                                              : QStringLiteral("Short %1").arg(i),
                             now.addSecs(-10 * (i + 1)));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    ui::LibraryList* list = history.list();
    const int one = list->visualRect(list->indexForId(oneLine.id)).height();
    const int two = list->visualRect(list->indexForId(twoLines.id)).height();
    ASSERT_GT(two, one);

    const auto checkShownRows = [&] {
        const QRect shown = list->viewport()->rect();
        for (const Recording& r : made) {
            const QRect rect = list->visualRect(list->indexForId(r.id));
            if (!rect.intersects(shown)) continue;
            EXPECT_EQ(rect.height(), r.content.startsWith(dashes) ? two : one)
                << r.content.toStdString() << " at scroll " << list->verticalScrollBar()->value();
        }
    };
    checkShownRows();
    for (int step = 0; step < 60 && list->verticalScrollBar()->value() < list->verticalScrollBar()->maximum(); ++step) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + list->viewport()->height() / 2);
        QCoreApplication::processEvents();
        checkShownRows();
    }
    shot(page.get(), QStringLiteral("history-long"));

    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(page->selectedId(), made.last().id);
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->indexForId(made.last().id))));
    checkShownRows();

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(accessible, nullptr);
    QStringList heard;
    for (int i = 0; i < 4 && i < accessible->childCount(); ++i) heard << accessible->child(i)->text(QAccessible::Name);
    EXPECT_EQ(heard, (QStringList{twoLines.preview(), oneLine.preview(), made[0].preview(), made[1].preview()}));
    EXPECT_EQ(accessible->childCount(), 2 + 400);
    ASSERT_GT(accessible->childCount(), 0);
    EXPECT_EQ(accessible->child(0)->text(QAccessible::Description),
              uiText("today") + QStringLiteral(", ") + ui::libraryTimeText(twoLines.createdAt, berlinZone()));
}

// The list of a long history holds the index's items, not a copy of each:
// what listing every row costs in memory (from a page that lists none, its
// search matching nothing) stays well below one more copy of each row's item.
TEST_F(HistoryPageUiTest, ALongHistoryIsListedWithoutACopyOfEveryRow)
{
    constexpr int kRows = 20000;
    for (int i = 0; i < kRows; ++i) {
        Recording r = Recording::make(QStringLiteral("Dictation %1 about the week").arg(i), QStringLiteral("en"));
        r.createdAt = now.addSecs(-600 * (i + 1)).toUTC();
        context().insert(r);
    }
    ASSERT_TRUE(context().save().has_value());
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    ASSERT_EQ(history.list()->count(), kRows + 5) << "every row under the five date sections";
    const auto heapInUse = [] {
        const struct mallinfo2 heap = ::mallinfo2();
        return qint64(heap.uordblks + heap.hblkhd);
    };
    const auto listAll = [&] {
        history.typeSearch(QStringLiteral("nowhere"));
        ASSERT_EQ(history.list()->count(), 0);
        const qint64 none = heapInUse();
        history.setSearch(QString());
        ASSERT_EQ(history.list()->count(), kRows + 5);
        EXPECT_LT((heapInUse() - none) / kRows, qint64(sizeof(LibraryItem)) / 2);
    };
    listAll();
    // Once more after a search that kept every row.
    history.typeSearch(QStringLiteral("about"));
    ASSERT_EQ(history.list()->count(), kRows + 5);
    listAll();
}

// Searching while dictations are stored: a dictation stored while a search
// runs, or after it answered, is listed when it matches and only then.
TEST_F(HistoryPageUiTest, DictationsStoredDuringASearchAreMatchedToo)
{
    for (int i = 0; i < 50; ++i)
        addRecording(QStringLiteral("Dictation %1 about the garden").arg(i), now.addSecs(-60 * (i + 1)));
    auto page = open();
    LibraryPageDriver history(page.get(), QStringLiteral("history"));
    history.search()->setText(QStringLiteral("dictation 4"));
    ASSERT_TRUE(page->isSearching());
    const Recording meanwhile = addRecording(QStringLiteral("Dictation 4 again, stored meanwhile"), now);
    addRecording(QStringLiteral("Something else"), now.addSecs(-1));
    history.settle();
    EXPECT_EQ(listTexts(history.list()).size(), 1 + 1 + 11)
        << listTexts(history.list()).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(history.lists(meanwhile.id));

    const Recording after = addRecording(QStringLiteral("dictation 40 and more"), now.addSecs(-2));
    EXPECT_FALSE(page->isSearching()) << "a stored row is matched at once";
    EXPECT_TRUE(history.lists(after.id));
    const Recording other = addRecording(QStringLiteral("nothing like it"), now.addSecs(-3));
    EXPECT_FALSE(history.lists(other.id));

    history.setSearch(QString());
    EXPECT_EQ(history.list()->count(), 1 + 54);
}
