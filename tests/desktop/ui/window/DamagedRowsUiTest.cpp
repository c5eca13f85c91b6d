/*
 * Checks what the main window shows when its library is damaged, once row by row and once as a
 * whole file. The first test stores good rows, spoils one row of each kind with raw SQL, then
 * walks through the pages and compares lists, sidebar counts, log records and row counts in the
 * store. The second overwrites the file with text and expects a notice in place of each list. In
 * both, the damage must be done before the window opens, so that the window's first reading meets
 * it.
 */
#include "core/Log.h"
#include "desktop/model/Correction.h"
#include "desktop/model/DefaultCorrections.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/window/Sidebar.h"

#include <QAbstractItemView>
#include <QFile>
#include <QLabel>
#include <QPushButton>

using namespace quilo;
using namespace quilo::test;

namespace {

// A store that has seen a crash or an older program: next to good rows of
// every kind, one row per kind that cannot be read.
class DamagedRowsUiTest : public UiFixture {
protected:
    // Rows are first stored the normal way and only then spoiled by SQL, since the model's own
    // types could not hold such values. Each UPDATE finds its row by a text that no other row has.
    void storeGoodAndDamagedRows()
    {
        // The default corrections count as good rows: three of them and "Good correction" make the
        // four that the sidebar must show.
        seedDefaultCorrections(context(), preferences);
        addRecording(QStringLiteral("Good dictation older"), now.addSecs(-600));
        addRecording(QStringLiteral("Good dictation newer"), now.addSecs(-300));
        addNote(QStringLiteral("Good note older"), now.addSecs(-500));
        addNote(QStringLiteral("Good note newer"), now.addSecs(-200));
        store(Rule::make(QStringLiteral("Good rule"), QStringLiteral("org.example.Good"), QStringLiteral("Be brief.")));
        store(Correction::make(QStringLiteral("Good correction"), QStringLiteral("Make it good.")));
        store(Snippet::make(QStringLiteral("goodsig"), QStringLiteral("Good expansion")));

        // The damaged rows are the newest of their kind, so a list sorted by
        // date meets them first. Each breaks another column.
        addRecording(QStringLiteral("Damaged dictation"), now.addSecs(-60));
        addNote(QStringLiteral("Damaged note"), now.addSecs(-30));
        store(Rule::make(QStringLiteral("Damaged rule"), QStringLiteral("org.example.Damaged"), QStringLiteral("x")));
        store(Correction::make(QStringLiteral("Damaged correction"), QStringLiteral("x")));
        store(Snippet::make(QStringLiteral("damagedsig"), QStringLiteral("Damaged expansion")));
        rawExecute(QStringLiteral("UPDATE recording SET id = 'not-a-uuid' WHERE content = 'Damaged dictation'"));
        rawExecute(QStringLiteral("UPDATE note SET created_at = 'yesterday' WHERE content = 'Damaged note'"));
        rawExecute(QStringLiteral("UPDATE rule SET is_enabled = 7 WHERE name = 'Damaged rule'"));
        // The x'..' form is a blob literal in SQLite, so the column holds bytes where the model
        // has text.
        rawExecute(QStringLiteral("UPDATE correction SET prompt = x'00ff' WHERE name = 'Damaged correction'"));
        rawExecute(QStringLiteral("UPDATE snippet SET id = '' WHERE trigger_text = 'damagedsig'"));
    }

    // Every text a page's list shows: its items' own texts and the labels of its row widgets.
    static QStringList shownInList(QWidget* root, const QString& name)
    {
        // Reads both sources, because a list may paint its items' texts itself or put a widget on
        // each row.
        QStringList out;
        auto* list = root->findChild<QAbstractItemView*>(name);
        EXPECT_NE(list, nullptr) << name.toStdString();
        // The EXPECT above records a failure but does not stop the function, so a missing list has
        // to be caught here before it is used.
        if (!list) return out;
        for (int i = 0; i < list->model()->rowCount(); ++i) {
            const QModelIndex index = list->model()->index(i, 0);
            if (const QString text = index.data().toString(); !text.isEmpty()) out << text;
            // Rows without a widget of their own give null and add only their item text.
            if (QWidget* row = list->indexWidget(index))
                for (QLabel* label : row->findChildren<QLabel*>()) out << label->text();
        }
        return out;
    }

    // Keeps the texts that hold the word and so drops other labels on a row. The damaged rows hold
    // the same words as the good ones, so they would still be caught if a page listed them.
    static QStringList containing(const QStringList& texts, const QString& word)
    {
        return texts.filter(word, Qt::CaseInsensitive);
    }
};

}  // namespace

// Every page lists every good row and leaves the damaged one out; the
// sidebar counts what is listed; each damaged row is logged once with its
// kind and row; nothing is deleted.
TEST_F(DamagedRowsUiTest, EveryPageShowsEveryGoodRowNextToADamagedOne)
{
    storeGoodAndDamagedRows();
    // Starts after the rows are stored and before the window opens, so it holds what the window
    // logs from its first reading on.
    LogCapture capture;
    auto root = openMainWindow();
    auto* sidebar = root->findChild<ui::Sidebar*>();
    ASSERT_NE(sidebar, nullptr);
    const auto count = [&](MainWindowTab tab) {
        return sidebar->itemForTab(tab)->data(ui::Sidebar::kCountRole).toInt();
    };
    EXPECT_EQ(count(MainWindowTab::history), 2);
    EXPECT_EQ(count(MainWindowTab::notes), 2);
    EXPECT_EQ(count(MainWindowTab::rules), 1);
    // Three defaults and one good correction; the damaged fifth is not counted.
    EXPECT_EQ(count(MainWindowTab::corrections), 4);
    EXPECT_EQ(count(MainWindowTab::snippets), 1);

    // Twice round every page: the second visit logs nothing new.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        state.setMainWindowTab(MainWindowTab::status);
        // Lets a page finish work it has put off to the event loop before its widgets are read.
        QCoreApplication::processEvents();
        QStringList recent;
        for (auto* label : root->findChildren<QLabel*>(QStringLiteral("status.recent.preview")))
            recent << label->text();
        // The damaged dictation is newer than both, so it would stand first if it were not left
        // out.
        EXPECT_EQ(recent, (QStringList{"Good dictation newer", "Good dictation older"}));

        state.setMainWindowTab(MainWindowTab::history);
        QCoreApplication::processEvents();
        EXPECT_EQ(containing(shownInList(root.get(), QStringLiteral("history.list")), QStringLiteral("dictation")),
                  (QStringList{"Good dictation newer", "Good dictation older"}));

        state.setMainWindowTab(MainWindowTab::notes);
        QCoreApplication::processEvents();
        EXPECT_EQ(containing(shownInList(root.get(), QStringLiteral("notes.list")), QStringLiteral("note")),
                  (QStringList{"Good note newer", "Good note older"}));

        state.setMainWindowTab(MainWindowTab::rules);
        QCoreApplication::processEvents();
        EXPECT_EQ(containing(shownInList(root.get(), QStringLiteral("rules.list")), QStringLiteral("rule")),
                  QStringList{"Good rule"});

        state.setMainWindowTab(MainWindowTab::corrections);
        QCoreApplication::processEvents();
        const QStringList corrections = shownInList(root.get(), QStringLiteral("corrections.list"));
        // The defaults are checked by name and not by position, so the order of the list does not
        // matter here.
        for (const DefaultCorrection& standard : defaultCorrections())
            EXPECT_TRUE(corrections.contains(QString::fromUtf8(standard.name))) << standard.name;
        EXPECT_TRUE(corrections.contains(QStringLiteral("Good correction")));
        EXPECT_TRUE(containing(corrections, QStringLiteral("Damaged")).isEmpty());

        state.setMainWindowTab(MainWindowTab::snippets);
        QCoreApplication::processEvents();
        // "sig" is part of both triggers, so "damagedsig" would show up beside "goodsig" if it
        // were listed.
        EXPECT_EQ(containing(shownInList(root.get(), QStringLiteral("snippets.list")), QStringLiteral("sig")),
                  QStringList{"goodsig"});
    }

    QStringList leftOut;
    for (const LogRecord& record : capture.records())
        if (record.message.contains(QLatin1String("left out an unreadable row"))) leftOut << record.message;
    // The pages may be read in any order. Sorting lines the messages up with the kinds below,
    // which stand in alphabetical order.
    leftOut.sort();
    // Five damaged rows give five messages, even after two rounds. ASSERT stops here on another
    // number, because the loop below reads the indexes 0 to 4.
    ASSERT_EQ(leftOut.size(), 5) << leftOut.join(QLatin1Char('\n')).toStdString();
    const char* kinds[] = {"Correction (correction row", "Note (note row", "Recording (recording row", "Rule (rule row",
                           "Snippet (snippet row"};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(leftOut[i].contains(QLatin1String(kinds[i]))) << leftOut[i].toStdString();

    for (const char* table : {"recording", "note", "rule", "correction", "snippet"})
        EXPECT_GT(rawCount(QString::fromLatin1(table)), 0) << table;
    // Counted in the table itself: two good rows and the damaged one, while the sidebar shows two.
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 3) << "nothing is deleted";
    // Three defaults, one good and one damaged.
    EXPECT_EQ(rawCount(QStringLiteral("correction")), 5) << "nothing is deleted";
}

// The library's file written over by another program before the window
// opens: no page shows an empty list that invites a new row. Each says that
// the library cannot be read, and why, and offers no new row.
TEST_F(DamagedRowsUiTest, EveryPageOfALibraryThatCannotBeReadSaysSo)
{
    {
        // The inner block destroys the file object at its end, which writes out its buffer and
        // closes the file before the window reads it.
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The line has 23 bytes with its line break, and 400 of them make 9200.
        ASSERT_EQ(file.write(QByteArray("not a library any more\n").repeated(400)), 9200);
    }
    auto root = openMainWindow();
    // A child widget counts as visible only while its window is shown, and the checks below ask
    // for exactly that.
    root->show();
    struct Page {
        MainWindowTab tab;
        const char* name;
        const char* create;  // the page's button that makes a new row; none on the library's pages
    };
    const Page pages[] = {
        {MainWindowTab::history, "history", nullptr},
        {MainWindowTab::notes, "notes", nullptr},
        {MainWindowTab::rules, "rules", "rules.add"},
        {MainWindowTab::corrections, "corrections", "corrections.new"},
        {MainWindowTab::snippets, "snippets", "snippets.new"},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        state.setMainWindowTab(page.tab);
        QCoreApplication::processEvents();
        const QString name = QString::fromLatin1(page.name);
        // The names follow one pattern, so "rules" leads to "rules.unreadable",
        // "rules.unreadable.reason" and "rules.empty".
        auto* unreadable = root->findChild<QWidget*>(name + QStringLiteral(".unreadable"));
        ASSERT_NE(unreadable, nullptr);
        EXPECT_TRUE(unreadable->isVisible());
        auto* reason = root->findChild<QLabel*>(name + QStringLiteral(".unreadable.reason"));
        ASSERT_NE(reason, nullptr);
        // The reason has to open with what is wrong with the file; the advice may stand anywhere
        // after it.
        EXPECT_TRUE(reason->text().startsWith(uiText("store_write_not_a_library"))) << reason->text().toStdString();
        EXPECT_TRUE(reason->text().contains(uiText("library_unreadable_advice"))) << reason->text().toStdString();
        auto* empty = root->findChild<QWidget*>(name + QStringLiteral(".empty"));
        // The widget for an empty list must exist, so that its being hidden says something. A
        // misspelt name would otherwise pass unnoticed.
        ASSERT_NE(empty, nullptr);
        EXPECT_FALSE(empty->isVisible()) << "no empty list";
        // Null for history and notes, which have no such button to check.
        if (page.create) {
            auto* create = root->findChild<QPushButton*>(QString::fromLatin1(page.create));
            ASSERT_NE(create, nullptr);
            EXPECT_FALSE(create->isEnabled());
        }
    }
    // Nothing was written into the file.
    QFile file(storePath());
    // Opened again for reading only, and compared byte for byte, so that even a small change by
    // the window or its pages would show.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not a library any more\n").repeated(400));
}
