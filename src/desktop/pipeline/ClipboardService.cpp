#include "desktop/pipeline/ClipboardService.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/pipeline/DictationText.h"
#include "platform/PlatformFactory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace quilo {

const char* insertOutcomeName(ClipboardService::InsertOutcome outcome)
{
    switch (outcome) {
    case ClipboardService::InsertOutcome::acknowledged: return "acknowledged";
    case ClipboardService::InsertOutcome::timedOut: return "timedOut";
    case ClipboardService::InsertOutcome::writeFailed: return "writeFailed";
    case ClipboardService::InsertOutcome::chordFailed: return "chordFailed";
    case ClipboardService::InsertOutcome::cancelled: return "cancelled";
    case ClipboardService::InsertOutcome::destinationChanged: return "destinationChanged";
    case ClipboardService::InsertOutcome::clipboardChanged: return "clipboardChanged";
    }
    return "?";
}

ClipboardService& ClipboardService::shared()
{
    static ClipboardService* instance =
        new ClipboardService(platform::PlatformFactory::makeClipboard(), platform::PlatformFactory::makeKeyInjector(),
                             platform::PlatformFactory::makeFrontmostApplicationProvider());
    return *instance;
}

ClipboardService::ClipboardService(std::shared_ptr<platform::Clipboard> clipboard,
                                   std::shared_ptr<platform::KeyInjector> injector,
                                   std::shared_ptr<platform::FrontmostApplicationProvider> frontmost, QObject* parent)
    : QObject(parent), m_clipboard(std::move(clipboard)), m_injector(std::move(injector)),
      m_frontmost(std::move(frontmost))
{}

QString ClipboardService::textToOffer(const QString& text, bool ensureTrailingSpace)
{
    return ensureTrailingSpace ? DictationText::withTrailingSpace(text) : text;
}

void ClipboardService::noteUnsavedContent(const platform::ClipboardSnapshot& snapshot)
{
    // The types only: what the clipboard holds is the user's and never logged.
    if (snapshot.unreadable)
        log(LogCategory::text)
            .notice("ClipboardService: the clipboard's owner did not say what it holds; nothing of it could be saved");
    if (snapshot.ownerLeft)
        log(LogCategory::text).notice("ClipboardService: the clipboard's owner went away while it was being saved");
    for (const QString& type : snapshot.unsavedTypes)
        log(LogCategory::text).notice("ClipboardService: clipboard format {} could not be saved", pub(type));
}

void ClipboardService::restore(const platform::ClipboardSnapshot& snapshot)
{
    if (snapshot.contentUnknown()) {
        // What the user had is gone with the owner that would not answer; the
        // text offered in its place is not left behind.
        log(LogCategory::text).notice("ClipboardService: the previous clipboard could not be read; it is cleared");
        if (!m_clipboard->restore({})) log(LogCategory::text).error("ClipboardService: failed to clear the clipboard");
        return;
    }
    if (!m_clipboard->restore(snapshot))
        log(LogCategory::text).error("ClipboardService: failed to restore previous pasteboard items");
}

bool ClipboardService::isOwnProcess(const platform::FrontmostApplication& app)
{
    return app.processId != 0 && app.processId == QCoreApplication::applicationPid();
}

bool ClipboardService::isSameDestination(const platform::FrontmostApplication& meant,
                                         const std::optional<platform::FrontmostApplication>& now)
{
    if (!now) return false;
    if (meant.windowId != 0 && now->windowId != 0) return meant.windowId == now->windowId;
    return meant.applicationId.compare(now->applicationId, Qt::CaseInsensitive) == 0
        && meant.processId == now->processId;
}

QCoro::Task<ClipboardService::InsertOutcome> ClipboardService::insertText(
    QString text, bool ensureTrailingSpace, CancellationToken cancel,
    std::optional<platform::FrontmostApplication> destination, BeforePaste beforePaste)
{
    QPointer<ClipboardService> self(this);
    co_await m_queue.acquire();
    ClipboardTransactionQueue::Turn turn(m_queue);
    if (!self) co_return InsertOutcome::cancelled;
    if (cancel.isCancelled()) co_return InsertOutcome::cancelled;

    // A copy made while the clipboard is read is the user's newest content:
    // what was read is then saved again, so that it is the copy that comes back.
    platform::ClipboardSnapshot saved;
    quint64 savedAt = 0;
    bool steady = false;
    for (int attempt = 0; attempt < kSnapshotAttempts && !steady; ++attempt) {
        savedAt = m_clipboard->changes();
        saved = co_await m_clipboard->snapshot();
        if (!self) co_return InsertOutcome::cancelled;
        if (cancel.isCancelled()) co_return InsertOutcome::cancelled;
        steady = m_clipboard->changes() == savedAt;
        if (!steady) log(LogCategory::text).notice("ClipboardService: the clipboard changed while it was being saved");
    }
    if (!steady) co_return InsertOutcome::clipboardChanged;
    noteUnsavedContent(saved);

    const auto app = m_frontmost->frontmostApplication();
    if (destination && !isSameDestination(*destination, app)) {
        // The keys would land in whatever the user turned to meanwhile.
        log(LogCategory::text)
            .notice("ClipboardService: the window the text was meant for is no longer the active one; not pasting");
        co_return InsertOutcome::destinationChanged;
    }
    // The xterm family pastes PRIMARY, never the clipboard: the text goes on
    // both, and the user's PRIMARY comes back afterwards like the clipboard.
    const bool viaPrimary = app && platform::pastesPrimaryOnShiftInsert(app->chordTarget());
    platform::ClipboardSnapshot savedPrimary;
    if (viaPrimary) {
        savedPrimary = co_await m_clipboard->snapshotPrimary();
        if (!self) co_return InsertOutcome::cancelled;
        if (cancel.isCancelled()) co_return InsertOutcome::cancelled;
    }
    PasteText paste{textToOffer(text, ensureTrailingSpace)};
    if (beforePaste) {
        auto decided = co_await beforePaste(saved);
        if (!self) co_return InsertOutcome::cancelled;
        if (!decided || cancel.isCancelled()) co_return InsertOutcome::cancelled;
        paste = std::move(*decided);
    }
    if (m_clipboard->changes() != savedAt) {
        log(LogCategory::text)
            .notice("ClipboardService: the clipboard changed before the text was offered; not pasting");
        co_return InsertOutcome::clipboardChanged;
    }

    // What goes back afterwards goes back only over this insertion's own
    // text: a copy another program made meanwhile stays.
    auto offer = std::make_shared<platform::PasteOffer>(paste.text);
    if (!m_clipboard->offer(offer)) {
        // Another program's newer copy holds the clipboard (or nothing could be put there).
        log(LogCategory::text).error("ClipboardService: failed to write temporary paste text");
        co_return InsertOutcome::writeFailed;
    }
    const quint64 offeredAt = m_clipboard->changes();
    const auto restoreAll = [&](quint64 primaryOfferedAt) {
        if (m_clipboard->changes() == offeredAt)
            restore(saved);
        else
            log(LogCategory::text).notice("ClipboardService: another program copied meanwhile; its copy is kept");
        if (!viaPrimary) return;
        if (m_clipboard->primaryChanges() == primaryOfferedAt)
            restorePrimary(savedPrimary);
        else
            log(LogCategory::text)
                .notice("ClipboardService: another program selected text meanwhile; its selection is kept");
    };
    quint64 primaryOfferedAt = 0;
    if (viaPrimary) {
        if (!m_clipboard->offerPrimary(offer)) {
            log(LogCategory::text).error("ClipboardService: failed to write temporary paste text");
            restoreAll(m_clipboard->primaryChanges() + 1);
            co_return InsertOutcome::writeFailed;
        }
        primaryOfferedAt = m_clipboard->primaryChanges();
    }
    // Clipboard managers fetch new content at once: only the focused
    // application's request after the chord counts.
    const bool ownWindow = app && isOwnProcess(*app);
    if (ownWindow)
        offer->expectRequestFromOwnProcess();
    else
        offer->expectRequestFrom(app ? app->clientMask : 0);
    // The keys go out only while the text offered is what the pasted
    // selection holds: another program's copy made by then is not pasted.
    std::optional<platform::SelectionGuard> guard;
    if (const quint64 owner = m_clipboard->offerOwner(viaPrimary); owner != 0)
        guard =
            platform::SelectionGuard{viaPrimary ? QByteArrayLiteral("PRIMARY") : QByteArrayLiteral("CLIPBOARD"), owner};
    if (auto posted = m_injector->postChord(platform::EditChord::paste, app ? app->chordTarget() : QString(),
                                            paste.deleteBefore, guard);
        !posted) {
        log(LogCategory::text).error("ClipboardService: could not send the paste keys: {}", pub(posted.error()));
        offer->expectNoRequest();
        restoreAll(primaryOfferedAt);
        co_return InsertOutcome::chordFailed;
    }

    // Woken by the request itself (or a cancellation): polling would add up to
    // a poll step to every paste.
    QTimer wake;
    wake.setSingleShot(true);
    const auto wakeNow = [&wake] {
        QMetaObject::invokeMethod(&wake, [&wake] { wake.start(0); }, Qt::QueuedConnection);
    };
    offer->setOnRequested(wakeNow);
    const int cancelCallback = cancel.onCancel(wakeNow);
    const QDeadlineTimer requestDeadline(kPasteRequestTimeout);
    auto settled = std::move(paste.settled);
    // Until the destination has asked for the text, and, for a caller that
    // waits to be told, until it has the text in hand: a terminal pastes
    // after reading the text, and what it reads before that comes first.
    while (!cancel.isCancelled() && !requestDeadline.hasExpired()) {
        if (settled && (offer->taken() || paste.settleBy.hasExpired())) std::exchange(settled, {})(offer->requested());
        if (offer->requested() && !settled) break;
        qint64 wait = requestDeadline.remainingTime();
        if (settled && !paste.settleBy.isForever()) wait = std::min(wait, paste.settleBy.remainingTime());
        wake.start(std::chrono::milliseconds(std::max<qint64>(wait, 0)));
        co_await nextEmission(&wake, &QTimer::timeout);
        if (!self) break;
    }
    offer->setOnRequested({});
    cancel.removeCallback(cancelCallback);
    const bool requested = offer->requested();
    if (settled) std::exchange(settled, {})(requested);
    if (!self) co_return InsertOutcome::cancelled;
    if (requested) {
        if (!cancel.isCancelled()) co_await sleepFor(kRestoreDelayAfterRequest);
        if (!self) co_return InsertOutcome::cancelled;
        if (ownWindow)
            log(LogCategory::text).debug("ClipboardService: inserted into one of this program's own windows");
        else if (viaPrimary)
            log(LogCategory::text).debug("ClipboardService: inserted via the primary selection and Shift+Insert");
        else
            log(LogCategory::text).debug("ClipboardService: inserted via acknowledged Cmd+V paste");
    } else {
        log(LogCategory::text).error("ClipboardService: destination did not request paste text before timeout");
    }
    restoreAll(primaryOfferedAt);
    if (requested) co_return InsertOutcome::acknowledged;
    co_return cancel.isCancelled() ? InsertOutcome::cancelled : InsertOutcome::timedOut;
}

void ClipboardService::restorePrimary(const platform::ClipboardSnapshot& snapshot)
{
    if (snapshot.contentUnknown()) {
        log(LogCategory::text)
            .notice("ClipboardService: the previous primary selection could not be read; it is cleared");
        if (!m_clipboard->restorePrimary({}))
            log(LogCategory::text).error("ClipboardService: failed to clear the primary selection");
        return;
    }
    if (!m_clipboard->restorePrimary(snapshot))
        log(LogCategory::text).error("ClipboardService: failed to restore the previous primary selection");
}

}  // namespace quilo
