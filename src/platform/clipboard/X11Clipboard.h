#pragma once

#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/X11ClipboardKeeper.h"
#include "platform/x11/SelectionConverter.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <chrono>
#include <memory>
#include <optional>

namespace quilo::platform {

// The X11 CLIPBOARD: Qt's QClipboard writes and serves it; reads go through a
// private connection off the GUI thread with a deadline per conversion, since
// a foreign owner can stall each one. A native event filter sees which X
// client asked for offered text.
//
// A request is answered as of its date: one that was sent while an offer held
// the selection, but handled only after the selection went back to the user's
// content (this program was stopped or starved meanwhile, for longer than the
// paste waits), gets the offer's text, never the content that came back
// after it, nor a refusal. The field the paste keys went to, when it asks
// only after the offer left, gets the offer's text however it dates its
// request (by the change, by keys typed meanwhile, or not at all): its first
// paste is the one those keys make. How long the requestor waits for that
// answer is its own: a Qt field gives up after 5 s, and then pastes nothing
// (bench/snippet-hold measures it). The program's end hands such an offer to
// the process that keeps the clipboard after it (keepAfterExit), which answers
// the same requests with it for what is left of kLateAnswerWindow.
class X11Clipboard : public Clipboard, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // How long an owner may take over a single text request; and the bound on
    // reading the whole clipboard, of which each format may use what is left.
    static constexpr auto kConversionTimeout = std::chrono::milliseconds(500);
    static constexpr auto kSnapshotTimeout = std::chrono::milliseconds(5000);
    // How long after an offer left the selection a request dated before that
    // still gets its text: well past any toolkit's own wait for an answer.
    static constexpr auto kLateAnswerWindow = std::chrono::seconds(10);
    // How long the program's end waits for the process that keeps the
    // user's clipboard after it to hold it, and then for Qt to hear that it
    // no longer holds it (else Qt hands the clipboard to a clipboard manager
    // itself as it ends, waiting up to 5 s for the manager).
    static constexpr auto kKeeperStartTimeout = std::chrono::milliseconds(3000);
    static constexpr auto kLetGoTimeout = std::chrono::milliseconds(1000);

    explicit X11Clipboard(QObject* parent = nullptr);

    // A test names the program that keeps the clipboard after this one (see
    // X11ClipboardKeeper.h); by default this very program.
    void setKeeperProgram(QString program) { m_keeperProgram = std::move(program); }
    // A test session shortens the bound on reading the whole clipboard.
    void setSnapshotTimeout(std::chrono::milliseconds timeout) { m_snapshotTimeout = timeout; }
    ~X11Clipboard() override;

    QCoro::Task<ClipboardSnapshot> snapshot() override;
    bool restore(const ClipboardSnapshot& snapshot) override;
    void clear() override;
    bool offer(std::shared_ptr<PasteOffer> offer) override;
    quint64 offerOwner(bool primary) const override { return primary ? m_primaryOfferOwner : m_offerOwner; }
    QCoro::Task<std::optional<QString>> readText() override;
    quint64 foreignOwner() override;
    quint64 changes() override;
    quint64 primaryChanges() override;
    QCoro::Task<ClipboardSnapshot> snapshotPrimary() override;
    bool restorePrimary(const ClipboardSnapshot& snapshot) override;
    bool offerPrimary(std::shared_ptr<PasteOffer> offer) override;
    void keepAfterExit() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Requests are attributed to the requestor window's client. The offer
    // hears when that client has read the text (see watchTake).
    void noteRequest(PasteOffer& offer);

private:
    // A request for a selection (SelectionRequest), as the X server sent it.
    struct Request {
        quint64 owner = 0;
        quint64 requestor = 0;
        unsigned long selection = 0;
        unsigned long target = 0;
        unsigned long property = 0;
        unsigned long time = 0;
    };
    // The text of the last offer of one selection, and when (in the server's
    // time) it held the selection, for requests handled late.
    struct PastOffer {
        QString text;
        std::weak_ptr<PasteOffer> offer;
        quint64 owner = 0;
        unsigned long since = 0;
        std::optional<unsigned long> until;  // once another owner (or new content of ours) took its place
        QDeadlineTimer forgetBy;
        // A requestor told the offer's targets late, whose request for the
        // text that follows is dated by the answer it got (at `toldAt`, the
        // server's time of the answer), after `until`.
        quint64 toldTargets = 0;
        unsigned long toldAt = 0;
        // The client the offer waited for, noted as the offer is given back,
        // and whether it had not asked for the text by then: its paste keys
        // are still on their way to it.
        quint64 destination = 0;
        bool owed = false;
    };
    // Answers a request dated while an offer held the selection that came
    // in after it left; false when the request is not such a one.
    bool answerLate(const Request& request);
    std::optional<PastOffer>& pastOffer(unsigned long selection);
    // The last offer of the selection, while a request for it may still
    // come late, for the process that keeps the selection after this one.
    std::optional<PendingPaste> pendingPaste(unsigned long selection);
    // Notes the offer that now holds the selection, from the server's
    // notice of the change.
    void notePastOffer(unsigned long selection, const std::shared_ptr<PasteOffer>& offer, quint64 owner,
                       quint64 changesBefore);

    QCoro::Task<ClipboardSnapshot> snapshotOf(const char* selection);
    bool restoreTo(const ClipboardSnapshot& snapshot, QClipboard::Mode mode);
    // The selection's owner when the server names a window of this
    // process's Qt connection (Qt believes it owns a selection it failed to
    // take), 0 for one that cannot be named, nothing when another owns it.
    std::optional<quint64> ownerHere(unsigned long selection);
    quint64 changesOf(unsigned long selection);
    // Handles what the private connection has received: selection owner
    // changes, and the property a requestor deletes once it has read it.
    void pumpEvents();
    void stopWatchingTake();

    std::shared_ptr<x11::SelectionConverter> m_converter;
    std::optional<x11::Connection> m_connection;  // main-thread owner queries
    unsigned long m_clipboardAtom = 0;
    unsigned long m_primaryAtom = 0;
    // The request being answered: its requestor window and property.
    quint64 m_pendingRequestor = 0;
    unsigned long m_pendingProperty = 0;
    // The text handed to a requestor, until it deletes the property it was
    // given (as ICCCM requestors do once they have read it).
    struct TakeWatch {
        std::weak_ptr<PasteOffer> offer;
        quint64 window = 0;
        unsigned long property = 0;
    };
    std::optional<TakeWatch> m_takeWatch;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_fixesEventBase = -1;  // -1 without XFixes: then no change is ever seen
    quint64 m_clipboardChanges = 0;
    quint64 m_primaryChanges = 0;
    quint64 m_offerOwner = 0;
    quint64 m_primaryOfferOwner = 0;
    // The last change of owner of each selection the server told of.
    struct OwnerChange {
        quint64 owner = 0;
        unsigned long time = 0;
        quint64 count = 0;        // how many changes were told before it
        unsigned long since = 0;  // the server's time the owner took it with (the selection's last change)
    };
    OwnerChange m_clipboardChange, m_primaryChange;
    std::optional<PastOffer> m_pastClipboardOffer, m_pastPrimaryOffer;
    // What restore put back, while it may still be what the selection holds:
    // the changes counted right after it, so that any copy since tells.
    struct Restored {
        ClipboardSnapshot snapshot;
        quint64 changes = 0;
    };
    std::optional<Restored> m_restoredClipboard, m_restoredPrimary;
    std::chrono::milliseconds m_snapshotTimeout = kSnapshotTimeout;
    QString m_keeperProgram;
};

}  // namespace quilo::platform
