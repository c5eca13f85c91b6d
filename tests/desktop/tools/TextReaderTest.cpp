/*
 * Runs TextReader against fakes for the clipboard, the keys, the frontmost application and the
 * selection source, so each fallback can be provoked without a display. A read goes from the
 * accessibility answer to PRIMARY and then to the copy keys, and the tests check where it stops.
 * They set the fakes first, run the returned task to its end, and then look at the result together
 * with what the fakes recorded, since a right answer reached by touching the clipboard needlessly
 * also counts as a failure.
 */
#include "core/Log.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/tools/TextReader.h"
#include "platform/clipboard/FakeClipboard.h"
#include "support/TestSupport.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

// Window ids are built by adding low bits to a client's base: 0x600000 | 0x10 is the editor's
// active window 0x600010. Two windows of one application thus differ only in the low bits.
constexpr quint64 kEditorClient = 0x600000;
constexpr quint64 kManagerClient = 0x800000;

// Two formats, so that putting back only the text would fail the comparisons with this snapshot.
platform::ClipboardSnapshot userContent()
{
    return {
        {{{{QStringLiteral("UTF8_STRING"), QByteArray("mine")}, {QStringLiteral("image/png"), QByteArray("png")}}}}};
}

// The chord handler captures `this`, so a Fixture must stay where it was built: don't copy or move
// it.
struct Fixture {
    Fixture()
    {
        clipboard->content = userContent();
        frontmost->current = platform::FrontmostApplication{QStringLiteral("Editor"), QStringLiteral("Editor"), 42,
                                                            kEditorClient | 0x10, kEditorClient};
        // The editor copies its selection when it sees the copy keys.
        injector->onChord = [this](platform::EditChord chord) {
            // `copies` is read at each chord, so a test may change it after construction.
            if (chord == platform::EditChord::copy && copies)
                clipboard->copyFromApplication(QStringLiteral("copied"), kEditorClient | 0x20);
        };
    }
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    std::shared_ptr<platform::FakeKeyInjector> injector = std::make_shared<platform::FakeKeyInjector>();
    std::shared_ptr<platform::FakeFrontmostApplicationProvider> frontmost =
        std::make_shared<platform::FakeFrontmostApplicationProvider>();
    std::shared_ptr<platform::FakeSelectedTextSource> source = std::make_shared<platform::FakeSelectedTextSource>();
    // Members are initialised in declaration order: the fakes must come before the service, and
    // the service before the reader that uses it.
    ClipboardService service{clipboard, injector, frontmost};
    TextReader reader{source, service};
    bool copies = true;
};

}  // namespace

TEST(TextReader, AccessibleSelectionIsReturnedUnchangedWithoutTouchingTheClipboard)
{
    // Three spaces are a selection too: trimming before the test for emptiness would send that
    // case on to the copy keys.
    for (const QString& selected : {QStringLiteral("selected words"), QStringLiteral("   ")}) {
        Fixture f;
        f.source->accessible = {selected, {}};
        EXPECT_EQ(test::runTask(f.reader.readSelectedText()), std::optional<QString>(selected));
        // Asked exactly once, with the process id of the frontmost application.
        EXPECT_EQ(f.source->askedProcessIds, QList<qint64>{42});
        EXPECT_EQ(f.clipboard->snapshots, 0);
        EXPECT_TRUE(f.injector->chords.isEmpty());
    }
}

// A present but empty string counts as no selection here, and PRIMARY is unset, so the read goes
// all the way to the copy keys.
TEST(TextReader, EmptyAccessibleSelectionFallsBackToCopying)
{
    Fixture f;
    f.source->accessible = {QString(), {}};
    LogCapture logs;
    EXPECT_EQ(test::runTask(f.reader.readSelectedText()), std::optional<QString>(QStringLiteral("copied")));
    ASSERT_EQ(f.injector->chords.size(), 1);
    EXPECT_EQ(f.injector->chords[0].chord, platform::EditChord::copy);
    EXPECT_EQ(f.clipboard->content, userContent());
    EXPECT_TRUE(logs.contains(QStringLiteral("TextReader: AX failed, falling back to Cmd+C copy")));
}

TEST(TextReader, AccessibilityFailuresLogWhichStepFailed)
{
    // The flag in `result` picks the message: false gives "no focused element", true gives
    // "kAXSelectedTextAttribute failed". The reason follows in brackets either way.
    struct Case {
        platform::SelectedTextSource::Accessible result;
        QString line;
    };
    const Case cases[] = {
        {{std::nullopt, QStringLiteral("no focused element"), false},
         QStringLiteral("TextReader AX: no focused element (no focused element)")},
        {{std::nullopt, QStringLiteral("the application is not on the accessibility bus"), false},
         QStringLiteral("TextReader AX: no focused element (the application is not on the accessibility bus)")},
        {{std::nullopt, QStringLiteral("password field"), true},
         QStringLiteral("TextReader AX: kAXSelectedTextAttribute failed (password field)")},
        {{std::nullopt, QStringLiteral("no text selection"), true},
         QStringLiteral("TextReader AX: kAXSelectedTextAttribute failed (no text selection)")},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.source->accessible = c.result;
        LogCapture logs;
        EXPECT_EQ(test::runTask(f.reader.readViaAccessibility()), std::nullopt);
        // The whole list is compared, so an extra message in the text category fails as well.
        EXPECT_EQ(logs.messages(LogCategory::text),
                  (QStringList{QStringLiteral("TextReader AX: frontmost app = Editor pid=42"), c.line}));
    }
}

TEST(TextReader, PrimaryCountsOnlyWhenTheActiveWindowOwnsIt)
{
    Fixture f;
    f.source->primary = QStringLiteral("primary text");
    // Owner 0x600077 is not the active window 0x600010, but both belong to client 0x600000, and
    // that is enough.
    f.source->primaryOwnerWindow = kEditorClient | 0x77;
    EXPECT_EQ(test::runTask(f.reader.readSelectedText()), std::optional<QString>(QStringLiteral("primary text")));
    EXPECT_TRUE(f.injector->chords.isEmpty());

    Fixture other;
    other.source->primary = QStringLiteral("someone else's");
    other.source->primaryOwnerWindow = 0xa00000 | 0x5;
    EXPECT_EQ(test::runTask(other.reader.readSelectedText()), std::optional<QString>(QStringLiteral("copied")));
    // The owner is checked before the text is fetched: a foreign selection is not even read.
    EXPECT_EQ(other.source->primaryReads, 0);
}

TEST(TextReader, TheApplicationsAnswerThatNothingIsSelectedStands)
{
    // The user deselected: PRIMARY still holds the old selection of the same
    // window, and the editor would copy its whole current line on the copy keys.
    for (const QString& why : {QStringLiteral("no text selection"), QStringLiteral("password field")}) {
        SCOPED_TRACE(why.toStdString());
        Fixture f;
        f.source->accessible = {std::nullopt, why, true, true};
        f.source->primary = QStringLiteral("old selection");
        f.source->primaryOwnerWindow = kEditorClient | 0x77;
        // Already the default, but essential here: if the copy keys were sent, the result would be
        // "copied" instead of none.
        f.copies = true;
        EXPECT_EQ(test::runTask(f.reader.readSelectedText()), std::nullopt);
        EXPECT_EQ(f.source->primaryReads, 0);
        EXPECT_TRUE(f.injector->chords.isEmpty()) << "no copy keys after the application answered";
        EXPECT_EQ(f.clipboard->snapshots, 0);
        EXPECT_EQ(f.clipboard->content, userContent());
    }
}

TEST(TextReader, NothingCopiedGivesNoneAndRestores)
{
    Fixture f;
    // The keys are still sent, but no text arrives in answer.
    f.copies = false;
    EXPECT_EQ(test::runTask(f.reader.readViaCopy()), std::nullopt);
    EXPECT_EQ(f.clipboard->content, userContent());
}

TEST(TextReader, CopyIsRefusedForAnUnknownApplicationAndTheClipboardKept)
{
    Fixture f;
    f.frontmost->current = platform::FrontmostApplication{};
    f.injector->failure = QStringLiteral("the focused application is unknown");
    EXPECT_EQ(test::runTask(f.reader.readViaCopy()), std::nullopt);
    EXPECT_EQ(f.clipboard->content, userContent());
}

// The copy must neither return "pasted" nor save it as the user's content. If it took its snapshot
// during the insertion, the last check would find "pasted" on the clipboard.
TEST(TextReader, CopyWaitsForItsTurnBehindAnInsertion)
{
    Fixture f;
    auto insertion = f.service.insertText(QStringLiteral("pasted"), true);  // nobody fetches: waits
    auto copy = f.reader.readViaCopy();
    EXPECT_EQ(test::runTask(std::move(copy)), std::optional<QString>(QStringLiteral("copied")));
    EXPECT_EQ(test::runTask(std::move(insertion)), ClipboardService::InsertOutcome::timedOut);
    EXPECT_EQ(f.clipboard->content, userContent());
}

TEST(TextReader, AClipboardManagerRefillingTheEmptiedClipboardIsNotTheSelection)
{
    // The manager puts the user's old text back as soon as the clipboard is
    // emptied, before the editor has answered the copy keys.
    const auto refill = [](Fixture& f) {
        // Runs at the moment of clearing, so the refill is there before any later answer. Its
        // owner 0x800003 lies outside the editor's client, unlike a real copy from 0x600020.
        f.clipboard->onCleared = [&f] {
            f.clipboard->copyFromApplication(QStringLiteral("mine"), kManagerClient | 0x3);
        };
    };
    {
        Fixture f;
        refill(f);
        f.copies = false;
        EXPECT_EQ(test::runTask(f.reader.readViaCopy()), std::nullopt);
        EXPECT_EQ(f.clipboard->content, userContent());
    }
    {
        Fixture f;
        refill(f);
        // Replaces the fixture's handler, so `copies` plays no part. The 30 ms delay puts the
        // editor's answer after the refill: a reader that settled on the first change would miss
        // "copied". The timer fires only while the task's event loop runs.
        f.injector->onChord = [&f](platform::EditChord) {
            QTimer::singleShot(
                30, [&f] { f.clipboard->copyFromApplication(QStringLiteral("copied"), kEditorClient | 0x20); });
        };
        EXPECT_EQ(test::runTask(f.reader.readViaCopy()), std::optional<QString>(QStringLiteral("copied")));
        EXPECT_EQ(f.clipboard->content, userContent());
    }
}

// Without a saved snapshot there is nothing to put back, so the read must stop before the
// clipboard is emptied. Restoring is ruled out too, as it would replace the user's content with an
// empty snapshot.
TEST(TextReader, CopyIsNotTriedWhenTheClipboardCouldNotBeSaved)
{
    Fixture f;
    f.clipboard->content = {};
    f.clipboard->content.unreadable = true;
    int cleared = 0;
    f.clipboard->onCleared = [&] { ++cleared; };
    EXPECT_EQ(test::runTask(f.reader.readViaCopy()), std::nullopt);
    EXPECT_TRUE(f.injector->chords.isEmpty());
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(f.clipboard->restores, 0);
}
