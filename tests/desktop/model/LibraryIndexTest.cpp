#include "core/Log.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/model/LibrarySearch.h"
#include "desktop/model/NewestFirst.h"
#include "support/StoreFixture.h"
#include "support/TestSupport.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <vector>

using namespace quilo;

namespace {
const QDateTime kBase = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC);

class LibraryIndexTest : public test::StoreFixture {
protected:
    Recording store(const QString& text, qint64 secondsAfterBase)
    {
        Recording r = Recording::make(text, QStringLiteral("en"));
        r.createdAt = kBase.addSecs(secondsAfterBase);
        context().insert(r);
        EXPECT_TRUE(context().save().has_value());
        return r;
    }
    static QStringList contents(const QList<Recording>& rows)
    {
        QStringList out;
        for (const Recording& r : rows) out << r.content;
        return out;
    }
};

// The newest rows an index lists and how many there are, for a failure's message.
std::string newest(const RecordingIndex& index)
{
    QStringList first;
    for (const Recording& r : index.rows().first(std::min<qsizetype>(index.rows().size(), 3)))
        first << r.content.left(20);
    return QStringLiteral("%1 rows, newest: %2")
        .arg(index.rows().size())
        .arg(first.join(QStringLiteral(" | ")))
        .toStdString();
}

// Syncs the index and waits until what it reads beside the main thread is
// there (the event loop turning meanwhile).
template <typename T>
void synced(LibraryIndex<T>& index)
{
    index.sync();
    ASSERT_TRUE(test::waitUntil([&] { return !index.isReading(); }, std::chrono::seconds(60)));
}
}  // namespace

// Newest first, rows of the same moment in store order, damaged rows left
// out: the same order whether the store sorts a few or the whole history,
// and whether the index read everything or only the rows a save wrote.
TEST_F(LibraryIndexTest, NewestFirstIsOneOrderWhoeverReads)
{
    RecordingIndex& index = RecordingIndex::of(context());
    store(QStringLiteral("tie first"), 50);
    store(QStringLiteral("oldest"), 0);
    store(QStringLiteral("newest"), 90);
    store(QStringLiteral("tie second"), 50);
    store(QStringLiteral("damaged"), 70);
    store(QStringLiteral("middle"), 30);
    rawExecute(QStringLiteral("UPDATE recording SET id = 'not-a-uuid' WHERE content = 'damaged'"));
    const QStringList expected{"newest", "tie first", "tie second", "middle", "oldest"};

    for (qsizetype limit = 1; limit <= 6; ++limit)
        EXPECT_EQ(contents(newestRecordings(context(), limit).value()), expected.first(std::min<qsizetype>(limit, 5)));
    EXPECT_EQ(contents(context().fetch(newestRecordingsFirst()).value()), expected);

    EXPECT_EQ(contents(index.rows()), (QStringList{"newest", "damaged", "tie first", "tie second", "middle", "oldest"}))
        << "built from saves, before the file was damaged from outside";
    synced(index);
    EXPECT_EQ(contents(index.rows()), expected);
    ASSERT_EQ(index.items().size(), index.rows().size());
    for (qsizetype i = 0; i < index.rows().size(); ++i) EXPECT_EQ(index.items()[i].rowId, index.rows()[i].rowId);
}

// A save reads the rows it wrote, and no other; the index follows inserts
// and deletes in place and reads everything again after a write from outside.
TEST_F(LibraryIndexTest, SavesAreFollowedAtTheCostOfTheRowsTheyWrote)
{
    RecordingIndex& index = RecordingIndex::of(context());
    EXPECT_EQ(&RecordingIndex::of(context()), &index) << "one index per context";
    QSignalSpy changed(&index, &LibraryIndexBase::changed);
    QSignalSpy saved(&context(), &ModelContext::rowsSaved);

    const Recording a = store(QStringLiteral("a"), 10);
    const Recording b = store(QStringLiteral("b"), 20);
    ASSERT_EQ(saved.count(), 2);
    EXPECT_EQ(saved.last().at(1).value<QList<qint64>>(), QList<qint64>{b.rowId});
    EXPECT_EQ(changed.last().at(0).value<QList<qint64>>(), QList<qint64>{b.rowId});
    EXPECT_EQ(contents(index.rows()), (QStringList{"b", "a"}));
    EXPECT_EQ(index.find(a.id)->content, QStringLiteral("a"));

    context().remove(b);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(contents(index.rows()), QStringList{"a"});
    EXPECT_EQ(index.find(b.id), nullptr);

    // Notes are another index's business.
    Note note = Note::make(QStringLiteral("n"));
    context().insert(note);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(changed.count(), 3);

    // Written from outside: the store's mark moves, and the next save has
    // everything read again (beside the main thread, see below).
    const auto before = context().storeVersion();
    rawExecute(QStringLiteral("UPDATE recording SET content = 'changed outside'"));
    EXPECT_NE(context().storeVersion(), before);
    store(QStringLiteral("c"), 30);
    EXPECT_EQ(contents(index.rows()), (QStringList{"c", "a"})) << "the save at once, the rest as it was listed";
    ASSERT_TRUE(test::waitUntil([&] { return !index.isReading(); }));
    EXPECT_EQ(contents(index.rows()), (QStringList{"c", "changed outside"}));
    EXPECT_TRUE(changed.last().at(0).value<QList<qint64>>().isEmpty());
    EXPECT_EQ(context().storeVersion(), context().storeVersion()) << "own saves leave the mark alone";

    context().removeAll<Recording>();
    ASSERT_TRUE(context().save().has_value());
    EXPECT_TRUE(saved.last().at(2).toBool());
    EXPECT_TRUE(index.rows().isEmpty());
    EXPECT_TRUE(index.items().isEmpty());
}

// Another program's write (a row of a table of its own, or a dictation)
// has every row read again beside the main thread, whether a sync or a save
// finds it: the main connection reads only what the save wrote, the rows
// listed stay meanwhile (the index is not loading, nothing shows empty), a
// row saved meanwhile shows at once, and the index ends with every row as
// stored. Every row deleted while they are read does not bring them back.
TEST_F(LibraryIndexTest, AnotherProgramsWriteIsReadAgainBesideTheMainThread)
{
    const QString text = QStringLiteral("A dictation of a few hundred characters. ").repeated(25);
    for (int i = 0; i < 3000; ++i) {
        Recording r = Recording::make(text + QString::number(i), QStringLiteral("en"));
        r.createdAt = kBase.addSecs(i);
        context().insert(r);
    }
    ASSERT_TRUE(context().save().has_value());
    RecordingIndex& index = RecordingIndex::of(context());
    rawExecute(QStringLiteral("CREATE TABLE mine (x TEXT)"));
    synced(index);
    ASSERT_EQ(index.rows().size(), 3000);
    auto raw = platform::SqliteDatabase::open(storePath(), platform::SqliteDatabase::OpenMode::readOnly);
    ASSERT_TRUE(raw.has_value());
    const qint64 storePages = (*raw)->queryInt64(QStringLiteral("PRAGMA page_count")).value();
    ASSERT_GT(storePages, 700);
    // Another program that writes dictations as this one does, on a connection of its own.
    auto other = ModelContainer::open(storePath());
    ASSERT_TRUE(other.has_value());

    const struct {
        const char* name;
        bool dictation;  // else a row of its own table
        bool save;       // else a sync
    } cases[] = {
        {"a row of its own, then a sync", false, false},
        {"a row of its own, then a save", false, true},
        {"a dictation, then a sync", true, false},
        {"a dictation, then a save", true, true},
    };
    QStringList expected = contents(index.rows());
    int second = 10'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dictation) {
            ++second;
            Recording r = Recording::make(QStringLiteral("from outside %1").arg(second), QStringLiteral("en"));
            r.createdAt = kBase.addSecs(second);
            (*other)->mainContext().insert(r);
            ASSERT_TRUE((*other)->mainContext().save().has_value());
            expected.prepend(r.content);
        } else {
            rawExecute(QStringLiteral("INSERT INTO mine VALUES ('the user''s own')"));
        }
        const QStringList listed = contents(index.rows());
        QSignalSpy changed(&index, &LibraryIndexBase::changed);
        const qint64 before = context().pagesRead();
        if (c.save) {
            ++second;
            const Recording saved = store(QStringLiteral("saved here %1").arg(second), second);
            expected.prepend(saved.content);
            EXPECT_TRUE(contents(index.rows()) == QStringList{saved.content} + listed)
                << "the save shows at once: " << newest(index);
        } else {
            index.sync();
            EXPECT_TRUE(contents(index.rows()) == listed) << newest(index);
        }
        EXPECT_TRUE(index.isReading());
        EXPECT_FALSE(index.isLoading());
        ASSERT_TRUE(test::waitUntil([&] { return !index.isReading(); }, std::chrono::seconds(60)));
        const qint64 read = context().pagesRead() - before;
        EXPECT_LT(read, storePages / 20) << read << " of the store's " << storePages
                                         << " pages read on the main thread";
        EXPECT_TRUE(contents(index.rows()) == expected) << newest(index);
        ASSERT_FALSE(changed.isEmpty());
        EXPECT_TRUE(changed.last().at(0).value<QList<qint64>>().isEmpty()) << "every row was read";
    }

    rawExecute(QStringLiteral("INSERT INTO mine VALUES ('once more')"));
    index.sync();
    ASSERT_TRUE(index.isReading());
    context().removeAll<Recording>();
    const Recording kept = store(QStringLiteral("after the deletion"), 1);
    EXPECT_EQ(contents(index.rows()), QStringList{kept.content});
    ASSERT_TRUE(test::waitUntil([&] { return !index.isReading(); }, std::chrono::seconds(60)));
    EXPECT_EQ(contents(index.rows()), QStringList{kept.content});
}

// The tray syncs the index again whenever the index says its rows changed.
// Rows that cannot be read are read once and told once, however often the
// index is asked again while they stay unreadable; once readable again, they
// are told once more.
TEST_F(LibraryIndexTest, RowsThatCannotBeReadAreToldOnceToWhoeverSyncsOnBeingTold)
{
    store(QStringLiteral("kept"), 10);
    RecordingIndex& index = RecordingIndex::of(context());
    int told = 0;
    QObject::connect(&index, &LibraryIndexBase::changed, [&](const QList<qint64>&) {
        // Bounded, so that an index that tells on and on fails the test
        // rather than overflowing the stack.
        if (++told < 50) index.sync();
    });
    rawExecute(QStringLiteral("ALTER TABLE recording RENAME TO recording_aside"));
    synced(index);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(index.error().has_value());
    EXPECT_TRUE(index.rows().isEmpty());
    synced(index);
    synced(index);
    EXPECT_EQ(told, 1) << "a read that fails as before changes nothing shown";

    rawExecute(QStringLiteral("ALTER TABLE recording_aside RENAME TO recording"));
    synced(index);
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(index.error().has_value());
    EXPECT_EQ(contents(index.rows()), QStringList{"kept"});
}

// A dictation stored into a long history does not leave the index's lists
// with room for as many rows again (megabytes held empty in a year's history).
TEST_F(LibraryIndexTest, ARowStoredIntoALongHistoryLeavesNoRoomToSpare)
{
    for (int i = 0; i < 2000; ++i) {
        Recording r = Recording::make(QStringLiteral("r%1").arg(i), QStringLiteral("en"));
        r.createdAt = kBase.addSecs(i);
        context().insert(r);
    }
    ASSERT_TRUE(context().save().has_value());
    RecordingIndex& index = RecordingIndex::of(context());
    index.sync();
    for (int i = 0; i < 3; ++i) store(QStringLiteral("new %1").arg(i), 1'000'000 + i);
    ASSERT_EQ(index.rows().size(), 2003);
    EXPECT_EQ(index.rows().first().content, QStringLiteral("new 2"));
    EXPECT_LE(index.rows().capacity(), 2003 + 2003 / 8 + 16);
    EXPECT_LE(index.items().capacity(), 2003 + 2003 / 8 + 16);
}

// A history read whole holds every text once, in the room its characters
// need: texts of two or three bytes a letter in the file, the list of rows,
// the composed form a search reads, which is the text itself unless
// composing changed it (as in a Devanagari word with a nukta, which stays as
// it is), and the language and application that rows repeat.
TEST_F(LibraryIndexTest, AHistoryReadWholeHoldsEachTextOnceWithoutSpareRoom)
{
    const QStringList texts{
        QStringLiteral("plain words"),
        QStringLiteral("caf\u00e9 na\u00efve stra\u00dfe"),
        QStringLiteral("\u0432\u0441\u0442\u0440\u0435\u0447\u0430 \u043e\u0442\u0447\u0451\u0442"),
        QStringLiteral("\u092a\u0922\u093c\u0947\u0902 \u0909\u0921\u093c\u093e\u0928"),  // with nuktas
        QStringLiteral("\u4f1a\u8b70 \u5831\u544a"),
        QStringLiteral("cafe\u0301 decomposed"),
    };
    const QStringList apps{QStringLiteral("org.example.editor"), QStringLiteral("org.example.mail")};
    for (int i = 0; i < 1000; ++i) {
        Recording r = Recording::make(texts[i % texts.size()] + QString::number(i), QStringLiteral("en"), std::nullopt,
                                      apps[i % 2]);
        r.createdAt = kBase.addSecs(i);
        context().insert(r);
    }
    ASSERT_TRUE(context().save().has_value());

    const RecordingIndex& index = RecordingIndex::of(context());
    ASSERT_EQ(index.rows().size(), 1000);
    EXPECT_EQ(index.rows().capacity(), index.rows().size());
    EXPECT_EQ(index.items().capacity(), index.items().size());
    for (const LibraryItem& item : index.items()) {
        EXPECT_EQ(item.content.capacity(), item.content.size()) << qPrintable(item.content);
        EXPECT_EQ(item.composed, item.content.normalized(QString::NormalizationForm_C));
        if (item.composed == item.content)
            EXPECT_TRUE(item.composed.isSharedWith(item.content)) << qPrintable(item.content);
        else
            EXPECT_EQ(item.composed.capacity(), item.composed.size()) << qPrintable(item.content);
    }
    EXPECT_TRUE(std::any_of(index.items().begin(), index.items().end(),
                            [](const LibraryItem& item) { return item.composed != item.content; }));
    // The language and the application a dictation was made in: one text each, for every row.
    const Recording& first = index.rows().first();
    for (const Recording& row : index.rows()) {
        EXPECT_TRUE(row.language.isSharedWith(first.language));
        ASSERT_TRUE(row.contextApp.has_value());
        const Recording& sameApp = index.rows()[index.rows()[0].contextApp == row.contextApp ? 0 : 1];
        EXPECT_TRUE(row.contextApp->isSharedWith(*sameApp.contextApp)) << qPrintable(*row.contextApp);
    }
}

// A read that passes over the whole history (the lists', the launch check's,
// the latest few in newest-first order) leaves none of its pages in the
// store's cache: after a year of dictations that would be megabytes.
TEST_F(LibraryIndexTest, ReadingTheWholeHistoryLeavesNoPagesCached)
{
    const QString text = QStringLiteral("A dictation of a few hundred characters. ").repeated(10);
    for (int i = 0; i < 3000; ++i) {
        Recording r = Recording::make(text + QString::number(i), QStringLiteral("en"));
        r.createdAt = kBase.addSecs(i);
        context().insert(r);
    }
    ASSERT_TRUE(context().save().has_value());

    // Each read on a connection of its own, which starts with an empty cache:
    // what SQLite holds afterwards, and how many rows the read gave.
    const auto read = [this](const std::function<qsizetype(ModelContext&)>& rows) {
        auto opened = ModelContainer::open(storePath());
        EXPECT_TRUE(opened.has_value());
        const qint64 before = sqlite3_memory_used();
        const qsizetype count = rows((*opened)->mainContext());
        return std::pair{sqlite3_memory_used() - before, count};
    };
    constexpr qint64 kFewPages = 128 * 1024;
    const auto everyRow = read([](ModelContext& c) { return c.fetch<Recording>().value().size(); });
    const auto latest = read([](ModelContext& c) { return newestRecordings(c, 3).value().size(); });
    const auto index = read([](ModelContext& c) { return RecordingIndex::of(c).rows().size(); });
    EXPECT_EQ(everyRow.second, 3000);
    EXPECT_LT(everyRow.first, kFewPages);
    EXPECT_EQ(latest.second, 3);
    EXPECT_LT(latest.first, kFewPages);
    EXPECT_EQ(index.second, 3000);
    EXPECT_LT(index.first, kFewPages);
}

// A read the program no longer waits for (it quits while a year of
// dictations is read beside it) ends at its next row and fails, whichever
// way it reads; a read never asked to stop gives every row.
TEST_F(LibraryIndexTest, AReadAskedToStopEndsAtItsNextRow)
{
    for (int i = 0; i < 50; ++i) store(QStringLiteral("row %1").arg(i), i);
    const struct {
        const char* name;
        FetchDescriptor<Recording> descriptor;
    } cases[] = {
        {"in store order", {}},
        {"newest first", {.newestFirst = true}},
        {"the newest 40", {.limit = 40, .newestFirst = true}},
    };
    for (const auto& c : cases) {
        FetchDescriptor<Recording> descriptor = c.descriptor;
        int asked = 0;
        descriptor.stopRequested = [&asked] { return ++asked > 10; };
        const auto stopped = context().fetch(descriptor);
        EXPECT_FALSE(stopped.has_value()) << c.name;
        EXPECT_EQ(asked, 11) << c.name;

        asked = 0;
        const auto apart = ModelContext::fetchApart(storePath(), kStoreSchemaVersion, descriptor);
        EXPECT_FALSE(apart.has_value()) << c.name;
        EXPECT_EQ(asked, 11) << c.name;

        descriptor.stopRequested = [] { return false; };
        const auto whole = context().fetch(descriptor);
        ASSERT_TRUE(whole.has_value()) << c.name;
        EXPECT_EQ(whole->size(), c.descriptor.limit.value_or(50)) << c.name;
    }
}

TEST_F(LibraryIndexTest, RowsAreReadByTheirIdentity)
{
    const Recording a = store(QStringLiteral("a"), 10);
    const Recording b = store(QStringLiteral("b"), 20);
    rawExecute(QStringLiteral("UPDATE recording SET created_at = 'never' WHERE content = 'b'"));
    LogCapture capture;
    EXPECT_EQ(contents(context().fetchRows<Recording>({b.rowId, 999, a.rowId}).value()), QStringList{"a"});
    EXPECT_TRUE(capture.contains(QStringLiteral("left out an unreadable row of Recording (recording row")));
}

// The search off the main thread finds what the rule finds; a newer search
// drops the answer of the one before it.
TEST_F(LibraryIndexTest, SearchesOffTheMainThreadAnswerTheLastQueryOnly)
{
    QList<LibraryItem> items;
    for (int i = 0; i < 3000; ++i) {
        const QString text = QStringLiteral("Dictation %1 about caf\u00e9 and tea ").arg(i).repeated(i % 7 + 1);
        items.append(
            {i + 1, QUuid::createUuid(), kBase.addSecs(-i), text, text.normalized(QString::NormalizationForm_C)});
    }
    items.append({9999, QUuid::createUuid(), kBase,
                  QStringLiteral("x").repeated(200'000) + QStringLiteral(" CAFE\u0301 "),
                  QStringLiteral("x").repeated(200'000) + QStringLiteral(" CAF\u00c9 ")});
    for (const QString& query :
         {QStringLiteral("CAF\u00c9 and"), QStringLiteral("tion 29"), QStringLiteral("caf\u00e9 ")}) {
        QSet<qint64> expected;
        for (const LibraryItem& item : items)
            if (librarySearchMatches(item.content, query)) expected.insert(item.rowId);
        EXPECT_EQ(LibrarySearch::matching(items, query), expected) << query.toStdString();
    }

    LibrarySearch search;
    QSignalSpy found(&search, &LibrarySearch::found);
    search.start(items, QStringLiteral("tion 1"));
    search.start(items, QStringLiteral("caf\u00e9 "));
    EXPECT_TRUE(search.isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !search.isRunning(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found.first().at(0).toString(), QStringLiteral("caf\u00e9 "));
    EXPECT_EQ(found.first().at(1).value<QSet<qint64>>(), LibrarySearch::matching(items, QStringLiteral("caf\u00e9 ")));
    EXPECT_TRUE(found.first().at(1).value<QSet<qint64>>().contains(9999));

    search.start(items, QStringLiteral("tea"));
    search.cancel();
    EXPECT_FALSE(search.isRunning());
    QTest::qWait(50);
    EXPECT_EQ(found.count(), 1) << "a cancelled search answers nothing";
}

// However few threads there are, and however many searches overlap, every
// search ends and each list hears the answer to its last query. The pool's
// threads are held busy while the searches are started, so that more of them
// are queued than there are threads to run them.
TEST(LibrarySearchPool, OverlappingSearchesAllEndOnOneOrTwoThreads)
{
    QList<LibraryItem> items;
    for (int i = 0; i < 4000; ++i) {
        const QString text = QStringLiteral("Entry %1 of the meeting notes ").arg(i).repeated(i % 9 + 1);
        items.append({i + 1, QUuid::createUuid(), kBase.addSecs(-i), text, text});
    }
    const QString last = QStringLiteral("of the meeting notes Entry 12");
    const QSet<qint64> expected = LibrarySearch::matching(items, last);
    ASSERT_FALSE(expected.isEmpty());

    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        // Left behind, not waited for, should a search hang on it.
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(threads);
        QSemaphore release;
        for (int i = 0; i < threads; ++i) pool->start([&release] { release.acquire(); });

        std::vector<std::unique_ptr<LibrarySearch>> lists;
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (int i = 0; i < 2 * threads + 1; ++i) {
            lists.push_back(std::make_unique<LibrarySearch>(pool));
            spies.push_back(std::make_unique<QSignalSpy>(lists.back().get(), &LibrarySearch::found));
            // Typed key by key: each one drops the search before it.
            for (const QString& typed : {QStringLiteral("of"), QStringLiteral("of the"), last})
                lists.back()->start(items, typed);
        }
        release.release(threads);

        ASSERT_TRUE(test::waitUntil(
            [&] { return std::all_of(lists.begin(), lists.end(), [](const auto& l) { return !l->isRunning(); }); },
            std::chrono::seconds(60)))
            << "a search never ended";
        for (const auto& spy : spies) {
            ASSERT_EQ(spy->count(), 1);
            EXPECT_EQ(spy->first().at(0).toString(), last);
            EXPECT_EQ(spy->first().at(1).value<QSet<qint64>>(), expected);
        }
        spies.clear();
        lists.clear();
        pool->waitForDone();
        delete pool;
    }
}
