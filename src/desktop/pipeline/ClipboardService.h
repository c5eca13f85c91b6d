#pragma once

#include "core/Cancellation.h"
#include "desktop/pipeline/ClipboardTransactionQueue.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/keys/KeyInjector.h"
#include "platform/workspace/FrontmostApplication.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace quilo {

// The one way text reaches another application: offer it on the clipboard,
// make the focused application paste it, then put back what the user had.
class ClipboardService : public QObject {
    Q_OBJECT
public:
    // How long the paste waits for the field's request before the user's
    // clipboard goes back. A request dated before that, which comes in later
    // (this program was stopped or starved), still gets the text: the
    // clipboard answers by the request's date (platform::X11Clipboard); and
    // so does the destination's first request, however late and however
    // dated (it was stalled), never the user's clipboard.
    static constexpr auto kPasteRequestTimeout = std::chrono::milliseconds(2000);
    static constexpr auto kRestoreDelayAfterRequest = std::chrono::milliseconds(50);

    enum class InsertOutcome {
        acknowledged,  // the focused application fetched the text
        timedOut,      // nobody fetched it within the time-out
        writeFailed,   // the text could not be put on the clipboard
        chordFailed,   // the paste keys could not be sent
        cancelled,
        destinationChanged,  // another window became the active one: nothing was offered or sent
        clipboardChanged,    // another program kept copying while the clipboard was saved: nothing was offered or sent
    };
    // A clipboard that changes while it is saved is saved again, this many times at most.
    static constexpr int kSnapshotAttempts = 3;

    static ClipboardService& shared();

    ClipboardService(std::shared_ptr<platform::Clipboard> clipboard, std::shared_ptr<platform::KeyInjector> injector,
                     std::shared_ptr<platform::FrontmostApplicationProvider> frontmost, QObject* parent = nullptr);

    // What a caller that decides late (see BeforePaste) pastes.
    struct PasteText {
        QString text;
        // BackSpaces that go out right before the paste keys, together with them.
        int deleteBefore = 0;
        // Told once the destination has the text in hand (it asked for it
        // and has read what it was given), or at `settleBy` (whether it has
        // asked by then); the insertion still waits for the request
        // afterwards and restores the clipboard as usual. Told only when the
        // paste keys went out.
        std::function<void(bool asked)> settled;
        QDeadlineTimer settleBy;
    };
    // Runs once the user's clipboard is saved, right before the text is
    // offered and the paste keys go out, with what was saved. Gives the text
    // to paste in place of the one passed to insertText, or nothing to call
    // the insertion off with nothing offered or sent (reported as cancelled).
    using BeforePaste = std::function<QCoro::Task<std::optional<PasteText>>(const platform::ClipboardSnapshot& saved)>;

    // Inserts the text into the focused application and restores the user's
    // clipboard; reports whether the paste was received. With `destination`,
    // the text goes only to that window: when another one is active by now,
    // nothing is pasted. A copy another program makes meanwhile is kept: the
    // saved content goes back only over this insertion's own text.
    QCoro::Task<InsertOutcome> insertText(QString text, bool ensureTrailingSpace, CancellationToken cancel = {},
                                          std::optional<platform::FrontmostApplication> destination = std::nullopt,
                                          BeforePaste beforePaste = {});

    // Whether the window belongs to this very process.
    static bool isOwnProcess(const platform::FrontmostApplication& app);
    // Whether `now` is still the window `meant` (the same window when both
    // name one, else the same application and process).
    static bool isSameDestination(const platform::FrontmostApplication& meant,
                                  const std::optional<platform::FrontmostApplication>& now);

    // The text as offered: one space appended when asked and not already there.
    static QString textToOffer(const QString& text, bool ensureTrailingSpace);

    // Every clipboard transaction (insertions, the copy fallback of the
    // selection reader) runs inside a turn of this queue.
    ClipboardTransactionQueue& transactions() { return m_queue; }

    platform::Clipboard& clipboard() const { return *m_clipboard; }
    platform::KeyInjector& injector() const { return *m_injector; }
    platform::FrontmostApplicationProvider& frontmost() const { return *m_frontmost; }

    // Writes the snapshot back, logging a failure. A snapshot of which nothing
    // could be read empties the clipboard: the text offered meanwhile must
    // not stay there.
    void restore(const platform::ClipboardSnapshot& snapshot);
    // The same for the PRIMARY selection.
    void restorePrimary(const platform::ClipboardSnapshot& snapshot);
    // Logs every format the snapshot could not save (by type).
    static void noteUnsavedContent(const platform::ClipboardSnapshot& snapshot);

private:
    std::shared_ptr<platform::Clipboard> m_clipboard;
    std::shared_ptr<platform::KeyInjector> m_injector;
    std::shared_ptr<platform::FrontmostApplicationProvider> m_frontmost;
    ClipboardTransactionQueue m_queue;
};

const char* insertOutcomeName(ClipboardService::InsertOutcome outcome);

}  // namespace quilo
