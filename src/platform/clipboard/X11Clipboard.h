#pragma once

#include "platform/clipboard/Clipboard.h"
#include "platform/x11/SelectionConverter.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QSocketNotifier>
#include <chrono>
#include <memory>
#include <optional>

namespace quilo::platform {

// The X11 CLIPBOARD: Qt's QClipboard writes and serves it; reads go through a
// private connection off the GUI thread with a deadline per conversion, since
// a foreign owner can stall each one. A native event filter sees which X
// client asked for offered text.
class X11Clipboard : public Clipboard, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // How long an owner may take over a single text request; and the bound on
    // reading the whole clipboard, of which each format may use what is left.
    static constexpr auto kConversionTimeout = std::chrono::milliseconds(500);
    static constexpr auto kSnapshotTimeout = std::chrono::milliseconds(5000);

    explicit X11Clipboard(QObject* parent = nullptr);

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

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Requests are attributed to the requestor window's client. The offer
    // hears when that client has read the text (see watchTake).
    void noteRequest(PasteOffer& offer);

private:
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
    std::chrono::milliseconds m_snapshotTimeout = kSnapshotTimeout;
};

}  // namespace quilo::platform
