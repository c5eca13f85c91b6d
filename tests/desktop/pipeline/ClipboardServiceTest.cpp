/*
 * Runs text insertions against fakes of the clipboard, the key injector and the
 * frontmost-application lookup, then checks the outcome, what the clipboard holds afterwards and
 * what was logged. An insertion saves the clipboard, offers the text, sends the paste keys, waits
 * for the destination to request the offer, and puts the saved content back. The fake injector's
 * onChord hook plays the receiving window: it marks the offer as requested by a client id, and
 * that id decides between acknowledged and timedOut. Test and service share the fakes, so a test
 * scripts them before it runs insertText().
 */
#include "core/Log.h"
#include "desktop/pipeline/ClipboardService.h"
#include "platform/clipboard/FakeClipboard.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace quilo;
using namespace std::chrono_literals;
using Outcome = ClipboardService::InsertOutcome;

namespace {

// X client ids with the low bits clear. A window id is the client id with low bits added, so the
// editor's window 0x600000 | 0x12 is 0x600012 and still belongs to client 0x600000.
constexpr quint64 kEditorClient = 0x600000;
constexpr quint64 kManagerClient = 0xa00000;

platform::ClipboardSnapshot userContent()
{
    // The binary values carry explicit lengths because a plain C string would end at the first
    // NUL: "\x00\x01" would come out empty instead of two bytes long.
    return {{{{{QStringLiteral("UTF8_STRING"), QByteArray("user text")},
               {QStringLiteral("image/png"), QByteArray("\x89PNG fake", 9)},
               {QStringLiteral("application/x-custom"), QByteArray("\x00\x01", 2)}}}}};
}

struct Fixture {
    // The body runs after the member initialisers, so the service already exists when the fakes
    // are filled in here. The hook captures this, so a Fixture must stay where it was built.
    Fixture()
    {
        clipboard->content = userContent();
        frontmost->current = platform::FrontmostApplication{QStringLiteral("Editor"), QStringLiteral("Editor"), 42,
                                                            kEditorClient | 0x12, kEditorClient};
        // The focused editor fetches the text when it sees the paste keys.
        injector->onChord = [this](platform::EditChord) {
            // With no offer on the clipboard there is nothing to fetch. Clearing receiverPastes
            // turns the editor into a window that ignores the paste keys.
            if (clipboard->currentOffer && receiverPastes) {
                // The request is noted under the same client id that the frontmost application
                // reports, which is what makes the insertion count as acknowledged.
                clipboard->currentOffer->noteRequest(kEditorClient);
                pasted.append(clipboard->currentOffer->text());
            }
        };
    }
    // The fixture keeps its own handles to the fakes it gives to the service, so tests can still
    // script and inspect them. They must be declared before the service, since members are
    // initialised in declaration order.
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    std::shared_ptr<platform::FakeKeyInjector> injector = std::make_shared<platform::FakeKeyInjector>();
    std::shared_ptr<platform::FakeFrontmostApplicationProvider> frontmost =
        std::make_shared<platform::FakeFrontmostApplicationProvider>();
    ClipboardService service{clipboard, injector, frontmost};
    bool receiverPastes = true;
    QStringList pasted;
};

}  // namespace

TEST(ClipboardService, TrailingSpaceRule)
{
    // Only a plain space at the end counts as the trailing space. "line\n" and "tab\t" still gain
    // one, "hello " stays as it is, and empty text becomes a single space. With ensure off, the
    // text passes through unchanged.
    struct Case {
        QString text;
        bool ensure;
        QString offered;
    } cases[] = {
        {"hello", true, "hello "},
        {"hello ", true, "hello "},
        {"line\n", true, "line\n "},
        {"tab\t", true, "tab\t "},
        {"", true, " "},
        {"hello", false, "hello"},
        {"", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipboardService::textToOffer(c.text, c.ensure), c.offered) << c.text.toStdString() << c.ensure;
}

TEST(ClipboardService, AcknowledgedInsertionRestoresTheUsersContent)
{
    Fixture f;
    LogCapture logs;
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("dictated"), true)), Outcome::acknowledged);
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("dictated ")});
    // An ASSERT rather than an EXPECT, because the next lines index the first chord.
    ASSERT_EQ(f.injector->chords.size(), 1);
    EXPECT_EQ(f.injector->chords[0].chord, platform::EditChord::paste);
    EXPECT_EQ(f.injector->chords[0].applicationId, QStringLiteral("Editor"));
    // Compared by value over the three formats, so losing the image or the custom bytes would fail
    // here even if the text came back.
    EXPECT_EQ(f.clipboard->content, userContent());
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: inserted via acknowledged Cmd+V paste")));
}

TEST(ClipboardService, OnlyTheFocusedClientAfterTheChordCounts)
{
    Fixture f;
    f.receiverPastes = false;
    // A clipboard manager fetches at once, before and after the keys.
    f.injector->onChord = [&](platform::EditChord) { f.clipboard->currentOffer->noteRequest(kManagerClient); };
    // An earlier offer is placed first, and the content is then set back so that the insertion
    // starts from the user's own formats.
    auto originalOffer = f.clipboard->offer(std::make_shared<platform::PasteOffer>(QStringLiteral("x")));
    ASSERT_TRUE(originalOffer);
    f.clipboard->content = userContent();
    LogCapture logs;
    // The manager's request arrives after the keys but carries 0xa00000, while the focused window
    // belongs to 0x600000. The wait therefore runs out, and the user's content is still put back.
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("secret"), false)), Outcome::timedOut);
    EXPECT_TRUE(
        logs.contains(QStringLiteral("ClipboardService: destination did not request paste text before timeout")));
    EXPECT_EQ(f.clipboard->content, userContent());
}

TEST(ClipboardService, RequestsBeforeThePasteKeysDoNotCount)
{
    platform::PasteOffer offer(QStringLiteral("t"));
    // Noted before expectRequestFrom() names a client, so it is counted in allRequests() but
    // leaves requested() false. Naming the same client afterwards does not make it count in
    // hindsight.
    offer.noteRequest(kEditorClient);
    EXPECT_FALSE(offer.requested());
    offer.expectRequestFrom(kEditorClient);
    offer.noteRequest(0);  // this process reading its own clipboard
    offer.noteRequest(kManagerClient);
    EXPECT_FALSE(offer.requested());
    offer.noteRequest(kEditorClient);
    EXPECT_TRUE(offer.requested());
    // The four are the early editor request, the read with id 0, the manager's fetch and the final
    // editor request. The total ignores who asked and when.
    EXPECT_EQ(offer.allRequests(), 4);
}

// The offer fails when another program's newer copy holds the clipboard:
// no keys, and nothing is written back over that copy.
TEST(ClipboardService, FailedWriteSendsNoKeysAndLeavesTheClipboardAlone)
{
    Fixture f;
    f.clipboard->failOffer = true;
    LogCapture logs;
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("x"), true)), Outcome::writeFailed);
    EXPECT_TRUE(f.injector->chords.isEmpty());
    // The restore count is checked as well as the content: writing the same user content back
    // would leave the content equal, yet would still have taken the clipboard from its new owner.
    EXPECT_EQ(f.clipboard->restores, 0);
    EXPECT_EQ(f.clipboard->content, userContent());
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: failed to write temporary paste text")));
}

// A copy another program makes during an insertion is the user's newest
// content: made while the clipboard is saved, it is saved in turn; made
// while the text is pasted, it stays. The saved content goes back only over
// the insertion's own text.
TEST(ClipboardService, ACopyMadeDuringTheInsertionIsKept)
{
    // The same shape as a copy made through copyFromApplication(), so one comparison serves the
    // three cases, whether the copy was saved and restored or simply left in place.
    const platform::ClipboardSnapshot newer{{{{{QStringLiteral("UTF8_STRING"), QByteArray("newer copy")}}}}};
    struct Case {
        const char* name;
        int copiesWhileSaved;  // one copy during each of the first snapshots
        bool copyWhilePasted;
        Outcome outcome;
        // A snapshot disturbed by a copy is thrown away and taken again. One copy gives 2
        // snapshots. With 100 copies the third snapshot is disturbed too, and the insertion gives
        // up with clipboardChanged before offering anything.
        int snapshots;
        QStringList pasted;
    } cases[] = {
        {"once while it is saved", 1, false, Outcome::acknowledged, 2, {"x "}},
        {"while it is saved, again and again", 100, false, Outcome::clipboardChanged, 3, {}},
        {"while the text is pasted", 0, true, Outcome::acknowledged, 1, {"x "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        int copies = 0;
        f.clipboard->duringSnapshot = [&] {
            // The counter goes up at each snapshot, copy or not. With copiesWhileSaved at 1, the
            // first call tests 0 < 1 and copies, the second tests 1 < 1 and leaves the snapshot
            // undisturbed.
            if (copies++ < c.copiesWhileSaved) f.clipboard->copyFromApplication(QStringLiteral("newer copy"), 0x900012);
        };
        if (c.copyWhilePasted) {
            // The fixture's own handler is taken before it is replaced, and the new one captures
            // it by value: this local is gone by the time insertText() runs the hook.
            const auto receive = f.injector->onChord;
            f.injector->onChord = [&, receive](platform::EditChord chord) {
                // The editor must fetch first. Once the other copy has taken the clipboard, the
                // offer would no longer be there to request.
                receive(chord);
                f.clipboard->copyFromApplication(QStringLiteral("newer copy"), 0x900012);
            };
        }
        EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("x"), true)), c.outcome);
        EXPECT_EQ(f.clipboard->snapshots, c.snapshots);
        EXPECT_EQ(f.pasted, c.pasted);
        // Keys go out exactly as often as text is pasted: once, not at all, and once for the three
        // cases.
        EXPECT_EQ(f.injector->chords.size(), c.pasted.size());
        EXPECT_EQ(f.clipboard->content, newer);
    }
}

// The paste keys go out only while the offer still holds the selection the
// field pastes: a copy another program makes between the offer and the keys
// would be what the field pastes. Then no key goes out, and the copy stays.
TEST(ClipboardService, NoPasteKeysGoOutOnceAnotherProgramHoldsTheClipboard)
{
    constexpr quint64 kOfferWindow = 0x500001;
    constexpr quint64 kOtherCopy = 0x900012;
    // Two selections crossed with two owners. The window class chooses between CLIPBOARD and
    // PRIMARY, and the owner at sending time decides whether the keys go out: 0x500001 matches the
    // offer's window, 0x900012 does not.
    struct Case {
        const char* name;
        QString application;
        QByteArray selection;
        quint64 ownerWhenSent;
        Outcome outcome;
    } cases[] = {
        {"still the offer's", QStringLiteral("Editor"), "CLIPBOARD", kOfferWindow, Outcome::acknowledged},
        {"another program's copy", QStringLiteral("Editor"), "CLIPBOARD", kOtherCopy, Outcome::chordFailed},
        {"xterm, still the offer's", QStringLiteral("XTerm"), "PRIMARY", kOfferWindow, Outcome::acknowledged},
        {"xterm, another program's selection", QStringLiteral("XTerm"), "PRIMARY", kOtherCopy, Outcome::chordFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.frontmost->current->windowClass = c.application;
        // offeredOwner is the window the clipboard names for its offer, and selectionOwner is the
        // one the injector finds when it is about to send. Setting them apart imitates a copy made
        // between the two steps.
        f.clipboard->offeredOwner = kOfferWindow;
        f.injector->selectionOwner = c.ownerWhenSent;
        f.injector->onChord = [&f](platform::EditChord) {
            // Covers both selections with one handler; a selection that was not offered is null
            // and is skipped.
            for (const auto& offer : {f.clipboard->currentOffer, f.clipboard->currentPrimaryOffer})
                if (offer) offer->noteRequest(kEditorClient);
        };
        EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("x"), true)), c.outcome);
        // The guard is recorded even when the keys are held back, so there is one guard in each
        // case, while chords stays empty for the two chordFailed cases.
        ASSERT_EQ(f.injector->guards.size(), 1);
        ASSERT_TRUE(f.injector->guards[0].has_value());
        EXPECT_EQ(f.injector->guards[0]->selection, c.selection);
        EXPECT_EQ(f.injector->guards[0]->owner, kOfferWindow);
        EXPECT_EQ(f.injector->chords.size(), c.outcome == Outcome::acknowledged ? 1 : 0);
    }
    // A clipboard that cannot name the offer's window leaves the keys unguarded.
    Fixture f;
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("x"), true)), Outcome::acknowledged);
    ASSERT_EQ(f.injector->guards.size(), 1);
    // The guard is optional: without an owner to compare with, the keys are still sent and the
    // paste can be acknowledged.
    EXPECT_FALSE(f.injector->guards[0].has_value());
}

TEST(ClipboardService, FailedRestoreIsLogged)
{
    Fixture f;
    f.clipboard->failRestore = true;
    LogCapture logs;
    // The outcome is deliberately left unchecked here; the test is about the failed restore
    // showing up in the log.
    test::runTask(f.service.insertText(QStringLiteral("x"), true));
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: failed to restore previous pasteboard items")));
}

TEST(ClipboardService, EmptyClipboardStaysEmpty)
{
    Fixture f;
    // No items, no unsaved types and not marked unreadable: a clipboard that is truly empty.
    // Putting it back must remove the offered "x " rather than leave it behind.
    f.clipboard->content = {};
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("x"), true)), Outcome::acknowledged);
    EXPECT_TRUE(f.clipboard->content.isEmpty());
}

TEST(ClipboardService, CancelledBeforeItsTurnTouchesNothing)
{
    Fixture f;
    CancellationSource cancel;
    // Cancelled before insertText() is called, so the token is already set when the insertion
    // starts. Not even a snapshot may be taken then.
    cancel.cancel();
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("x"), true, cancel.token())), Outcome::cancelled);
    EXPECT_EQ(f.clipboard->snapshots, 0);
    EXPECT_TRUE(f.clipboard->offers.isEmpty());
    EXPECT_TRUE(f.injector->chords.isEmpty());
}

TEST(ClipboardService, OverlappingInsertionsRunOneAfterTheOther)
{
    Fixture f;
    // Both insertions are created before either is run to its end. If they overlapped, the second
    // could save the first one's "one " as if it were the user's content and later restore it.
    auto first = f.service.insertText(QStringLiteral("one"), true);
    auto second = f.service.insertText(QStringLiteral("two"), true);
    EXPECT_EQ(test::runTask(std::move(first)), Outcome::acknowledged);
    EXPECT_EQ(test::runTask(std::move(second)), Outcome::acknowledged);
    EXPECT_EQ(f.pasted, (QStringList{QStringLiteral("one "), QStringLiteral("two ")}));
    // The second saw the user's content, never the first one's text.
    EXPECT_EQ(f.clipboard->content, userContent());
    EXPECT_FALSE(f.service.transactions().isBusy());
}

TEST(ClipboardService, FormatsThatCouldNotBeSavedAreLoggedByTypeAndTheRestIsRestored)
{
    Fixture f;
    platform::ClipboardSnapshot partial = userContent();
    partial.unsavedTypes = {QStringLiteral("image/tiff"), QStringLiteral("application/x-slow")};
    f.clipboard->content = partial;
    LogCapture logs;
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("dictated"), true)), Outcome::acknowledged);
    // Only the items are compared, because the clipboard started with unsavedTypes that
    // userContent() does not have.
    EXPECT_EQ(f.clipboard->content.items, userContent().items);
    for (const char* type : {"image/tiff", "application/x-slow"}) {
        const QString line =
            QStringLiteral("ClipboardService: clipboard format %1 could not be saved").arg(QLatin1String(type));
        const auto records = logs.records();
        // The record itself is looked up, not just its message, since the level and the redacted
        // form matter too. The ASSERT below keeps a missing record from being dereferenced.
        const auto it =
            std::find_if(records.begin(), records.end(), [&](const LogRecord& r) { return r.message == line; });
        ASSERT_NE(it, records.end()) << type;
        EXPECT_EQ(it->level, LogLevel::notice);
        EXPECT_EQ(it->redacted, line);  // the type is shown; it is not the user's content
    }
    // Formats may be named in the log, but the clipboard's text must not appear in any record,
    // even when saving went partly wrong.
    for (const auto& record : logs.records()) EXPECT_FALSE(record.message.contains(QStringLiteral("user text")));
}

// Nothing of the user's content could be saved, so nothing can come back; the
// offered text (a whole dictation) does not stay on the clipboard instead.
TEST(ClipboardService, AClipboardThatCouldNotBeReadIsClearedAfterThePaste)
{
    struct Case {
        const char* name;
        platform::ClipboardSnapshot snapshot;
    };
    // Two ways to end up with nothing to restore: the whole clipboard is unreadable, or its one
    // format could not be saved. Both differ from an empty clipboard, as there was content that is
    // now lost, and that is logged.
    platform::ClipboardSnapshot unreadable;
    unreadable.unreadable = true;
    platform::ClipboardSnapshot nothingSaved;
    nothingSaved.unsavedTypes = {QStringLiteral("image/png")};
    for (const Case& c : {Case{"owner did not answer", unreadable}, Case{"no format could be read", nothingSaved}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.clipboard->content = c.snapshot;
        LogCapture logs;
        EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("dictated"), true)), Outcome::acknowledged);
        EXPECT_EQ(f.clipboard->offers, QStringList{QStringLiteral("dictated ")});
        EXPECT_TRUE(f.clipboard->content.isEmpty());
        // The offer itself must be withdrawn too, or this process would go on serving "dictated "
        // to whoever pastes next.
        EXPECT_FALSE(f.clipboard->currentOffer);
        EXPECT_TRUE(
            logs.contains(QStringLiteral("ClipboardService: the previous clipboard could not be read; it is cleared")));
    }
}

TEST(ClipboardService, APasteIntoThisProcesssOwnWindowIsRecognised)
{
    Fixture f;
    // One of the program's own windows: it reads the offer in-process, with no X request.
    f.frontmost->current =
        platform::FrontmostApplication{QStringLiteral("quilo-desktop"), QStringLiteral("Quilo"),
                                       QCoreApplication::applicationPid(), kEditorClient | 0x40, kEditorClient};
    f.injector->onChord = [&f](platform::EditChord) {
        f.clipboard->currentOffer->noteRequest(kManagerClient);  // a clipboard manager's fetch does not count
        // Id 0 stands for this process reading its own clipboard. For a window with this process's
        // pid, that read is the acknowledgement, although the window's client id is still
        // kEditorClient.
        f.clipboard->currentOffer->noteRequest(0);
        f.pasted.append(f.clipboard->currentOffer->text());
    };
    LogCapture logs;
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("own"), true)), Outcome::acknowledged);
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("own ")});
    EXPECT_EQ(f.clipboard->content, userContent());
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: inserted into one of this program's own windows")));
    EXPECT_FALSE(
        logs.contains(QStringLiteral("ClipboardService: destination did not request paste text before timeout")));

    // Only the process's own read counts there.
    Fixture g;
    // The same own window, but now just the manager's fetch arrives. Being our own window does not
    // relax the rule, so the insertion times out.
    g.frontmost->current = f.frontmost->current;
    g.injector->onChord = [&g](platform::EditChord) { g.clipboard->currentOffer->noteRequest(kManagerClient); };
    EXPECT_EQ(test::runTask(g.service.insertText(QStringLiteral("own"), true)), Outcome::timedOut);
}

TEST(ClipboardService, TextMeantForAnotherWindowIsNotPasted)
{
    Fixture f;
    const platform::FrontmostApplication meant = *f.frontmost->current;
    // Same application and client as the intended window, differing only in the window id
    // (0x600099 against 0x600012). It must still be refused, so comparing applications alone would
    // not be enough.
    platform::FrontmostApplication otherWindow = meant;
    otherWindow.windowId = kEditorClient | 0x99;
    for (const auto& now :
         {std::optional(otherWindow),
          std::optional(platform::FrontmostApplication{QStringLiteral("Browser"), QStringLiteral("Browser"), 7,
                                                       kManagerClient | 1, kManagerClient}),
          std::optional<platform::FrontmostApplication>()}) {
        f.frontmost->current = now;
        LogCapture logs;
        EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("meant"), true, {}, meant)),
                  Outcome::destinationChanged);
        EXPECT_TRUE(f.injector->chords.isEmpty());
        // The destination is checked before the text is offered, so a refused insertion exposes
        // nothing on the clipboard, not even briefly.
        EXPECT_TRUE(f.clipboard->offers.isEmpty());
        EXPECT_EQ(f.clipboard->content, userContent());
    }
    f.frontmost->current = meant;
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("meant"), true, {}, meant)), Outcome::acknowledged);
    // The list has collected pastes since the start of the test, so a single entry also shows that
    // the three refused runs pasted nothing.
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("meant ")});
}

TEST(ClipboardService, TheXtermFamilyGetsTheTextOnPrimaryAndThePrimaryIsRestored)
{
    Fixture f;
    const platform::ClipboardSnapshot userPrimary{
        {{{{QStringLiteral("UTF8_STRING"), QByteArray("user's selection")}}}}};
    f.clipboard->primary = userPrimary;
    f.frontmost->current = platform::FrontmostApplication{
        QStringLiteral("debian-xterm"), QStringLiteral("XTerm"), 42,
        kEditorClient | 0x12,           kEditorClient,           QStringLiteral("XTerm")};
    // Shift+Insert makes xterm fetch PRIMARY; it never asks for the clipboard.
    f.injector->onChord = [&f](platform::EditChord) {
        // Without a PRIMARY offer the handler requests nothing, so putting the text on the
        // clipboard instead would end in a timeout.
        if (!f.clipboard->currentPrimaryOffer) return;
        f.clipboard->currentPrimaryOffer->noteRequest(kEditorClient);
        f.pasted.append(f.clipboard->currentPrimaryOffer->text());
    };
    LogCapture logs;
    EXPECT_EQ(test::runTask(f.service.insertText(QStringLiteral("ls -l"), true)), Outcome::acknowledged);
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("ls -l ")});
    ASSERT_EQ(f.injector->chords.size(), 1);
    // The injector is given the window class "XTerm", not the first field "debian-xterm". The
    // checks below show why: only the class is recognised as a window that pastes PRIMARY.
    EXPECT_EQ(f.injector->chords[0].applicationId, QStringLiteral("XTerm"));
    EXPECT_EQ(f.clipboard->primary, userPrimary);
    EXPECT_EQ(f.clipboard->content, userContent());
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: inserted via the primary selection and Shift+Insert")));
    EXPECT_TRUE(platform::pastesPrimaryOnShiftInsert(QStringLiteral("UXTerm")));
    EXPECT_FALSE(platform::pastesPrimaryOnShiftInsert(QStringLiteral("debian-xterm")));
    // "Lxterminal" contains the letters "xterm" but pastes from the clipboard, so a search for
    // that substring would pick the wrong selection.
    EXPECT_FALSE(platform::pastesPrimaryOnShiftInsert(QStringLiteral("Lxterminal")));

    // Other applications keep their PRIMARY untouched.
    Fixture g;
    g.clipboard->primary = userPrimary;
    EXPECT_EQ(test::runTask(g.service.insertText(QStringLiteral("text"), true)), Outcome::acknowledged);
    // The list of offers is checked as well as the final value, since a PRIMARY that was replaced
    // and then restored would compare equal.
    EXPECT_TRUE(g.clipboard->primaryOffers.isEmpty());
    EXPECT_EQ(g.clipboard->primary, userPrimary);
}
