/*
 * Runs the correction flow of CorrectionService from trigger to paste, with a fake panel and
 * lambdas in place of the desktop and the AI engine, but a real SQLite store. A trigger reads the
 * selection and shows a picker or a hint; choosing an entry sends its prompt and the text to the
 * rewrite, and the trimmed answer is inserted with a sound. The fakes append what they were asked
 * to lists that the tests compare. Gates hold the read or the rewrite at an await, so that a
 * cancellation can arrive in between.
 */
#include "core/Async.h"
#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/text/Strings.h"
#include "desktop/tools/CorrectionService.h"
#include "platform/store/SqliteDatabase.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

// Something a test finishes by hand, to hold a flow at an await.
template <typename T>
class Gate : public QObject {
public:
    // Looks at the value on each tick of the timer until open() has set it. If open() came first,
    // it returns without waiting. The value is copied out, so the gate can serve more than one
    // wait.
    QCoro::Task<T> wait()
    {
        QPointer<QObject> self(this);
        while (!m_value) co_await nextEmission(&m_timer, &QTimer::timeout);
        co_return *m_value;
    }
    // Only stores the value; the waiting flow goes on at a later tick, so a test must let the
    // event loop run before it looks at the effects.
    void open(T value) { m_value = std::move(value); }
    Gate() { m_timer.start(1); }

private:
    QTimer m_timer;
    std::optional<T> m_value;
};

// Writes down each call as a string in order, so that one list comparison covers both what was
// shown and when. The choose and userCloses methods play the user by invoking the callbacks.
class FakePanel final : public CorrectionPresenting {
public:
    bool isVisible() const override { return visible; }
    void showHint(const QString& text) override
    {
        calls << QStringLiteral("hint:") + text;
        visible = true;
    }
    void showPicker(const QList<Correction>& list) override
    {
        QStringList names;
        for (const Correction& c : list) names << c.name;
        calls << QStringLiteral("picker:") + names.join(QLatin1Char('|'));
        // Kept so that choose() can pass on the same entry the service offered at that position.
        shown = list;
        visible = true;
    }
    // Leaves visible alone, since the loading card takes the place of a picker that is already
    // open.
    void showLoading() override { calls << QStringLiteral("loading"); }
    void dismiss() override
    {
        calls << QStringLiteral("dismiss");
        visible = false;
    }
    // Finishes at once, so the paste is not held up by a wait for the keyboard focus.
    QCoro::Task<void> keyboardReturned() override { co_return; }

    void choose(int index) { onCorrectionSelected(shown.at(index)); }
    // Does not change visible itself: closing is reported to the service, and what follows is up
    // to it.
    void userCloses() { onDismiss(); }

    QStringList calls;
    QList<Correction> shown;
    bool visible = false;
};

// The service's lambdas read these fields when they are called, not when the service is built, so
// a test can change an answer between two triggers.
struct CorrectionFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container;
    FakePanel panel;
    bool trusted = true;
    bool configured = true;
    // The blanks around the text show later that the selection reaches the rewrite untrimmed.
    std::optional<QString> selection = QStringLiteral("  teh text  ");
    // Null means an immediate answer from selection or answer; a gate set here holds the flow
    // instead.
    Gate<std::optional<QString>>* readGate = nullptr;
    Gate<std::expected<QString, AIEngineError>>* generateGate = nullptr;
    std::expected<QString, AIEngineError> answer = QStringLiteral("  The text.\n");
    QStringList generated;  // "system\x1ftext"
    QStringList inserted;
    // "Glass" stands for a finished correction and "Basso" for a failed one.
    QStringList sounds;
    std::unique_ptr<CorrectionService> service;

    void SetUp() override
    {
        container = std::move(*ModelContainer::open(dir.filePath(QStringLiteral("store.sqlite"))));
        service = std::make_unique<CorrectionService>(
            panel,
            CorrectionService::Services{
                [this] { return trusted; },
                [this] { return configured; },
                [this](CancellationToken) -> QCoro::Task<std::optional<QString>> {
                    // The pointer is looked at when the read starts. A read already waiting keeps
                    // its gate even if the field is set to null afterwards.
                    if (readGate) co_return co_await readGate->wait();
                    co_return std::as_const(selection);
                },
                [this](QString system, QString text,
                       CancellationToken) -> QCoro::Task<std::expected<QString, AIEngineError>> {
                    // Noted before the gate, so a test can tell from the size of this list that
                    // the rewrite is under way.
                    generated << system + QChar(0x1f) + text;
                    if (generateGate) co_return co_await generateGate->wait();
                    co_return std::as_const(answer);
                },
                [this](QString text, CancellationToken) -> QCoro::Task<ClipboardService::InsertOutcome> {
                    inserted << text;
                    co_return ClipboardService::InsertOutcome::acknowledged;
                },
                [this] { sounds << QStringLiteral("Basso"); },
                [this](double) { sounds << QStringLiteral("Glass"); },
            });
        // The store is handed over separately from construction, which leaves a time without one
        // that a case below covers.
        service->setModelContainer(container.get());
    }
    // Saves at once, so the entry is in the database file for another connection as well.
    void add(const char* name, const char* prompt, bool enabled = true)
    {
        Correction c = Correction::make(QString::fromUtf8(name), QString::fromUtf8(prompt));
        c.isEnabled = enabled;
        container->mainContext().insert(c);
        ASSERT_TRUE(container->mainContext().save());
    }
    // Waits until the flow has run to its end, for at most five seconds.
    void settle()
    {
        test::waitUntil([&] { return !service->isBusy(); }, std::chrono::seconds(5));
    }
};

}  // namespace

TEST_F(CorrectionFixture, WhatAltSpaceShowsBeforeAnythingIsRead)
{
    struct Case {
        const char* name;
        bool trusted, configured, hasCorrection, hasContainer;
        QString expected;  // empty: nothing shown
    };
    // The order matters because corrections pile up in the store: the first two cases need no
    // enabled one, and the Fix added by the third is still there in the fourth.
    const Case cases[] = {
        {"no engine, no correction: the engine hint first", true, false, false, true,
         QStringLiteral("hint:") + uiText("correction_needs_ai_hint")},
        {"no enabled correction", true, true, false, true, QStringLiteral("hint:") + uiText("correction_empty_hint")},
        {"no X11 capability", false, true, true, true,
         QStringLiteral("hint:") + uiText("correction_needs_accessibility_hint")},
        {"no store handed over yet", true, true, true, false,
         QStringLiteral("hint:") + uiText("correction_empty_hint")},
    };
    // A disabled correction is in the store throughout and must count as none.
    add("Off", "p", /*enabled=*/false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.calls.clear();
        // A trigger while the panel is open closes it, so the hint of the previous case must not
        // still count as visible.
        panel.visible = false;
        trusted = c.trusted;
        configured = c.configured;
        if (c.hasCorrection) add("Fix", "fix it");
        service->setModelContainer(c.hasContainer ? container.get() : nullptr);
        service->trigger();
        QTest::qWait(20);
        EXPECT_EQ(panel.calls, c.expected.isEmpty() ? QStringList{} : QStringList{c.expected});
        EXPECT_TRUE(inserted.isEmpty());
    }
    // uiText returns the key itself when no text exists, in which case the comparisons above would
    // hold with a bare key on screen.
    EXPECT_FALSE(uiText("correction_needs_ai_hint").startsWith(QLatin1String("correction_")));
}

TEST_F(CorrectionFixture, PicksRewritesAndPastesTheTrimmedAnswer)
{
    // Added in neither alphabetical nor numeric order. The picker is expected to ignore case and
    // compare numbers by value, so Item 2 comes before item 10.
    add("item 10", "ten");
    add("Item 2", "two");
    add("item 1", "one");
    add("hidden", "x", false);
    LogCapture logs;
    service->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return panel.visible; }));
    EXPECT_EQ(panel.calls, QStringList{QStringLiteral("picker:item 1|Item 2|item 10")});

    // Position 1 is Item 2 in the sorted list, whose prompt is "two"; by order of insertion 0 or 2
    // would not give it either.
    panel.choose(1);
    settle();
    ASSERT_EQ(generated.size(), 1);
    // The prompt is wrapped by correctionPrompt, while the selected text goes along with its
    // blanks.
    EXPECT_EQ(generated[0],
              AIEngine::correctionPrompt(QStringLiteral("two")) + QChar(0x1f) + QStringLiteral("  teh text  "));
    // The answer was "  The text.\n"; the blanks and the line break are removed before pasting.
    EXPECT_EQ(inserted, QStringList{QStringLiteral("The text.")});
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
    // Skips the picker call checked above. The panel closes once, after loading.
    EXPECT_EQ(panel.calls.mid(1), (QStringList{QStringLiteral("loading"), QStringLiteral("dismiss")}));
    // The selection and the answer are the user's: only their sizes are logged.
    for (const QString& line : logs.messages(LogCategory::corrections))
        EXPECT_FALSE(line.contains(QLatin1String("teh"))) << line.toStdString();
}

// A correction that cannot be read is left out of the picker; the others stay.
TEST_F(CorrectionFixture, ADamagedCorrectionHidesNoOther)
{
    add("Fix", "fix it");
    add("Damaged", "x");
    add("Polite", "be polite");
    {
        // A second connection to the same file damages the row behind the service's back, and is
        // closed at the end of this block before the trigger reads.
        auto db = platform::SqliteDatabase::open(dir.filePath(QStringLiteral("store.sqlite")),
                                                 platform::SqliteDatabase::OpenMode::readWrite);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE((*db)
                        ->execute(QStringLiteral("UPDATE correction SET id = 'not-a-uuid' WHERE name = 'Damaged'"))
                        .has_value());
    }
    service->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return panel.visible; }));
    EXPECT_EQ(panel.calls, QStringList{QStringLiteral("picker:Fix|Polite")});
}

TEST_F(CorrectionFixture, EmptyAnswersAndErrorsPasteNothingAndSoundTheError)
{
    add("Fix", "fix");
    // An answer of nothing but white space is empty after trimming and counts as a failure, just
    // like a failed request. Pasting it would wipe out the user's selection.
    const std::expected<QString, AIEngineError> answers[] = {
        QStringLiteral(" \n\t "), std::unexpected(AIEngineError::requestFailed(QStringLiteral("503")))};
    for (const auto& a : answers) {
        answer = a;
        sounds.clear();
        service->trigger();
        ASSERT_TRUE(test::waitUntil([&] { return panel.visible; }));
        panel.choose(0);
        settle();
        EXPECT_TRUE(inserted.isEmpty());
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
        EXPECT_FALSE(panel.visible);
    }
}

TEST_F(CorrectionFixture, NoSelectionShowsNothing)
{
    add("Fix", "fix");
    selection = QString();
    service->trigger();
    settle();
    // Neither a hint nor an error sound: triggering with nothing selected has no visible or
    // audible effect.
    EXPECT_TRUE(panel.calls.isEmpty());
    EXPECT_TRUE(sounds.isEmpty());
}

TEST_F(CorrectionFixture, ACancelledRewriteNeverPastesAndACancelledReadNeverOpens)
{
    add("Fix", "fix");
    // Alt+Space while the rewrite runs closes the panel; the late answer is dropped.
    Gate<std::expected<QString, AIEngineError>> slowAnswer;
    generateGate = &slowAnswer;
    service->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return panel.visible; }));
    panel.choose(0);
    // The rewrite has started and is now held at the gate; triggering earlier would cancel the
    // flow at another point.
    ASSERT_TRUE(test::waitUntil([&] { return generated.size() == 1; }));
    service->trigger();
    // Checked without a wait, so the closing has to happen within trigger() itself.
    EXPECT_FALSE(panel.visible);
    slowAnswer.open(QStringLiteral("late answer"));
    // The gate looks every millisecond, so 50 ms give the late answer ample time to be pasted if
    // it were not dropped.
    QTest::qWait(50);
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_TRUE(sounds.isEmpty());

    // The user closes the loading card: the same.
    Gate<std::expected<QString, AIEngineError>> slowAgain;
    generateGate = &slowAgain;
    service->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return panel.visible; }));
    panel.choose(0);
    // The list still holds the first rewrite, so the second one brings it to 2.
    ASSERT_TRUE(test::waitUntil([&] { return generated.size() == 2; }));
    panel.userCloses();
    slowAgain.open(QStringLiteral("late answer"));
    QTest::qWait(50);
    EXPECT_TRUE(inserted.isEmpty());
    // The last part needs immediate answers again.
    generateGate = nullptr;

    // A read overtaken by a second Alt+Space never opens the picker with stale text.
    panel.calls.clear();
    Gate<std::optional<QString>> slowRead;
    readGate = &slowRead;
    service->trigger();
    // The first read already waits at its gate, so clearing the pointer affects only the second
    // trigger, which reads "second" at once.
    readGate = nullptr;
    selection = QStringLiteral("second");
    service->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return panel.visible; }));
    slowRead.open(QStringLiteral("first"));
    QTest::qWait(50);
    // A single picker call in all: the first read finished after the second had opened the panel,
    // and must not show it again.
    EXPECT_EQ(panel.calls, QStringList{QStringLiteral("picker:Fix")});
    panel.choose(0);
    settle();
    // Field 1 after the separator is the text sent along, so the newer selection was rewritten and
    // not the late "first".
    EXPECT_EQ(generated.last().section(QChar(0x1f), 1), QStringLiteral("second"));
}
