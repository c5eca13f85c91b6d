#include "platform/clipboard/X11Clipboard.h"

#include "core/Async.h"
#include "core/Log.h"
#include "platform/clipboard/X11ClipboardKeeper.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <array>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

namespace quilo::platform {

namespace {

// Plain text produced when a client asks for it; the request is recorded on
// the offer before the text is handed out.
class PasteMimeData : public QMimeData {
public:
    PasteMimeData(std::shared_ptr<PasteOffer> offer, X11Clipboard* clipboard)
        : m_offer(std::move(offer)), m_clipboard(clipboard)
    {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mimeType) const override { return mimeType == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        if (mimeType != QLatin1String("text/plain")) return {};
        if (m_clipboard)
            m_clipboard->noteRequest(*m_offer);
        else
            m_offer->noteRequest(0);
        return m_offer->text();
    }

private:
    std::shared_ptr<PasteOffer> m_offer;
    QPointer<X11Clipboard> m_clipboard;
};

QClipboard* systemClipboard() { return QGuiApplication::clipboard(); }

}  // namespace

X11Clipboard::X11Clipboard(QObject* parent)
    : Clipboard(parent), m_converter(std::make_shared<x11::SelectionConverter>()), m_connection(x11::Connection::open())
{
    if (m_connection) {
        Display* display = m_connection->display();
        m_clipboardAtom = x11::atom(display, "CLIPBOARD");
        m_primaryAtom = x11::atom(display, "PRIMARY");
        int eventBase = 0, errorBase = 0, major = 5, minor = 0;
        if (XFixesQueryExtension(display, &eventBase, &errorBase) && XFixesQueryVersion(display, &major, &minor)) {
            m_fixesEventBase = eventBase;
            const unsigned long mask = XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask;
            for (const Atom selection : {m_clipboardAtom, m_primaryAtom})
                XFixesSelectSelectionInput(display, DefaultRootWindow(display), selection, mask);
            XSync(display, False);
        }
        m_notifier = std::make_unique<QSocketNotifier>(m_connection->fd(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11Clipboard::pumpEvents);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11Clipboard::~X11Clipboard()
{
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool X11Clipboard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_connection) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        if (request->selection == m_clipboardAtom || request->selection == m_primaryAtom) {
            if (answerLate({request->owner, request->requestor, request->selection, request->target, request->property,
                            request->time}))
                return true;
            m_pendingRequestor = request->requestor;
            // A client of the old convention names no property: the target is one.
            m_pendingProperty = request->property != XCB_NONE ? request->property : request->target;
        }
    }
    return false;
}

void X11Clipboard::noteRequest(PasteOffer& offer)
{
    const quint64 window = std::exchange(m_pendingRequestor, 0);
    const unsigned long property = std::exchange(m_pendingProperty, 0);
    if (!window || !m_connection || m_connection->isBroken()) {
        offer.noteRequest(0);
        return;
    }
    // Only the read of the client the offer waits for is watched: another
    // client asking meanwhile (a clipboard manager) neither takes its place
    // nor counts as the field's read.
    if (!offer.noteRequest(window & m_connection->clientMask(), true)) return;
    // Watched before Qt answers (it writes the property once this returns),
    // so the requestor's deletion of it cannot be missed.
    stopWatchingTake();
    Display* display = m_connection->display();
    {
        x11::ErrorTrap trap(display);
        XSelectInput(display, Window(window), PropertyChangeMask);
        if (trap.sync() != 0) {
            // The window is gone: nobody will read the text.
            offer.noteTaken();
            return;
        }
    }
    m_takeWatch = TakeWatch{offer.weak_from_this(), window, property};
    pumpEvents();
}

void X11Clipboard::stopWatchingTake()
{
    if (!m_takeWatch) return;
    const quint64 window = m_takeWatch->window;
    m_takeWatch.reset();
    if (!m_connection || m_connection->isBroken()) return;
    x11::ErrorTrap trap(m_connection->display());
    XSelectInput(m_connection->display(), Window(window), NoEventMask);
}

void X11Clipboard::pumpEvents()
{
    if (!m_connection || m_connection->isBroken()) return;
    Display* display = m_connection->display();
    bool taken = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (m_fixesEventBase >= 0 && event.type == m_fixesEventBase + XFixesSelectionNotify) {
            const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            const bool took = notice.subtype == XFixesSetSelectionOwnerNotify && notice.owner != None;
            OwnerChange* change = notice.selection == m_clipboardAtom ? &m_clipboardChange
                : notice.selection == m_primaryAtom                   ? &m_primaryChange
                                                                      : nullptr;
            if (!change) continue;
            *change = {took ? quint64(notice.owner) : 0, notice.timestamp, change->count + 1,
                       notice.selection_timestamp};
            // Whatever took its place, the last offer held the selection until now.
            if (auto& past = pastOffer(notice.selection); past && !past->until) {
                past->until = notice.timestamp;
                past->forgetBy = QDeadlineTimer(kLateAnswerWindow);
            }
            // An owner gone leaves what was read of it the user's content.
            if (!took) continue;
            if (notice.selection == m_clipboardAtom) ++m_clipboardChanges;
            if (notice.selection == m_primaryAtom) ++m_primaryChanges;
        } else if (event.type == PropertyNotify && m_takeWatch && event.xproperty.window == m_takeWatch->window
                   && event.xproperty.atom == m_takeWatch->property && event.xproperty.state == PropertyDelete) {
            taken = true;
        }
    }
    if (!taken) return;
    const std::shared_ptr<PasteOffer> offer = m_takeWatch->offer.lock();
    stopWatchingTake();
    if (offer) offer->noteTaken();
}

QCoro::Task<ClipboardSnapshot> X11Clipboard::snapshot() { return snapshotOf("CLIPBOARD"); }

QCoro::Task<ClipboardSnapshot> X11Clipboard::snapshotPrimary() { return snapshotOf("PRIMARY"); }

QCoro::Task<ClipboardSnapshot> X11Clipboard::snapshotOf(const char* selection)
{
    // Named, not a temporary: GCC 12 destroys lambda temporaries of a
    // co_await expression twice.
    auto work = [converter = m_converter, selection, timeout = m_snapshotTimeout] {
        return converter->readAll(selection, timeout);
    };
    const auto reading = co_await runWaiting(std::move(work));
    ClipboardSnapshot snapshot;
    snapshot.unreadable = !reading.targetsRead;
    snapshot.ownerLeft = reading.ownerLeft;
    snapshot.unsavedTypes = reading.unread;
    if (reading.targets.isEmpty()) co_return snapshot;
    ClipboardSnapshot::Item item;
    for (const auto& target : reading.targets) item.representations.append({target.name, target.data});
    snapshot.items.append(item);
    co_return snapshot;
}

bool X11Clipboard::restore(const ClipboardSnapshot& snapshot) { return restoreTo(snapshot, QClipboard::Clipboard); }

bool X11Clipboard::restorePrimary(const ClipboardSnapshot& snapshot)
{
    return restoreTo(snapshot, QClipboard::Selection);
}

bool X11Clipboard::restoreTo(const ClipboardSnapshot& snapshot, QClipboard::Mode mode)
{
    const bool primary = mode == QClipboard::Selection;
    if (auto& past = pastOffer(primary ? m_primaryAtom : m_clipboardAtom))
        if (const auto offer = past->offer.lock()) {
            past->destination = offer->waitedClient();
            past->owed = past->destination != 0 && !offer->requested();
        }
    std::optional<Restored>& restored = primary ? m_restoredPrimary : m_restoredClipboard;
    restored.reset();
    QMimeData* mime = mimeDataOf(snapshot);
    if (!mime) {
        systemClipboard()->clear(mode);
        return true;
    }
    systemClipboard()->setMimeData(mime, mode);
    const bool held = primary ? systemClipboard()->ownsSelection() && ownerHere(m_primaryAtom)
                              : systemClipboard()->ownsClipboard() && ownerHere(m_clipboardAtom);
    if (held) restored = Restored{snapshot, changesOf(primary ? m_primaryAtom : m_clipboardAtom)};
    return held;
}

void X11Clipboard::keepAfterExit()
{
    if (!m_connection || m_connection->isBroken()) return;
    QList<KeptSelection> kept;
    QList<QClipboard::Mode> modes;
    for (const bool primary : {false, true}) {
        const QClipboard::Mode mode = primary ? QClipboard::Selection : QClipboard::Clipboard;
        const unsigned long selection = primary ? m_primaryAtom : m_clipboardAtom;
        const std::optional<Restored>& restored = primary ? m_restoredPrimary : m_restoredClipboard;
        const std::optional<quint64> owner = ownerHere(selection);
        if (!owner || *owner == 0) continue;
        ClipboardSnapshot content;
        if (restored && changesOf(selection) == restored->changes) {
            content = restored->snapshot;
        } else if (const QMimeData* copied = systemClipboard()->mimeData(mode); !primary && copied
                   && systemClipboard()->ownsClipboard() && !dynamic_cast<const PasteMimeData*>(copied)) {
            // What the user copied in one of the program's windows; text on
            // its way into a field is none of the user's.
            content = snapshotOfMimeData(*copied);
        }
        if (content.isEmpty()) continue;
        const OwnerChange& change = primary ? m_primaryChange : m_clipboardChange;
        // The server's time of that take: the keeper's own take at it fails
        // once another program took the selection since.
        const quint32 since = change.owner == *owner ? quint32(change.since) : 0;
        kept.append(
            {QString::fromLatin1(primary ? "PRIMARY" : "CLIPBOARD"), content, *owner, since, pendingPaste(selection)});
        modes.append(mode);
    }
    if (kept.isEmpty()) return;
    if (!startClipboardKeeper(m_keeperProgram, kept, kKeeperStartTimeout)) {
        log(LogCategory::text)
            .error(
                "Clipboard: the process that keeps the user's clipboard after the program ends did not say in "
                "time that it holds it");
        return;
    }
    log(LogCategory::text).info("Clipboard: the user's clipboard is kept after the program ends");
    // Qt hears of the keeper's take as an event; until then it would hand
    // the clipboard to a manager itself as it ends, and wait for it.
    const auto stillQts = [&modes] {
        return std::ranges::any_of(modes, [](QClipboard::Mode mode) {
            return mode == QClipboard::Selection ? systemClipboard()->ownsSelection()
                                                 : systemClipboard()->ownsClipboard();
        });
    };
    const QDeadlineTimer letGo(kLetGoTimeout);
    while (stillQts() && !letGo.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (stillQts()) QThread::msleep(5);
    }
}

void X11Clipboard::clear()
{
    m_restoredClipboard.reset();
    systemClipboard()->clear(QClipboard::Clipboard);
}

bool X11Clipboard::offer(std::shared_ptr<PasteOffer> offer)
{
    m_pendingRequestor = 0;
    m_restoredClipboard.reset();
    const quint64 changesBefore = m_clipboardChange.count;
    systemClipboard()->setMimeData(new PasteMimeData(offer, this), QClipboard::Clipboard);
    // Qt takes a selection with the time of the last event it saw: a copy
    // another program made since then keeps the clipboard, while Qt goes on
    // believing it owns it.
    const auto owner = systemClipboard()->ownsClipboard() ? ownerHere(m_clipboardAtom) : std::nullopt;
    m_offerOwner = owner.value_or(0);
    notePastOffer(m_clipboardAtom, owner ? offer : nullptr, m_offerOwner, changesBefore);
    return owner.has_value();
}

bool X11Clipboard::offerPrimary(std::shared_ptr<PasteOffer> offer)
{
    m_restoredPrimary.reset();
    const quint64 changesBefore = m_primaryChange.count;
    systemClipboard()->setMimeData(new PasteMimeData(offer, this), QClipboard::Selection);
    const auto owner = systemClipboard()->ownsSelection() ? ownerHere(m_primaryAtom) : std::nullopt;
    m_primaryOfferOwner = owner.value_or(0);
    notePastOffer(m_primaryAtom, owner ? offer : nullptr, m_primaryOfferOwner, changesBefore);
    return owner.has_value();
}

std::optional<X11Clipboard::PastOffer>& X11Clipboard::pastOffer(unsigned long selection)
{
    return selection == m_primaryAtom ? m_pastPrimaryOffer : m_pastClipboardOffer;
}

void X11Clipboard::notePastOffer(unsigned long selection, const std::shared_ptr<PasteOffer>& offer, quint64 owner,
                                 quint64 changesBefore)
{
    std::optional<PastOffer>& past = pastOffer(selection);
    past.reset();
    // Dated by the server's notice of the change it made: the owner's own
    // idea of the time (Qt's last event) can lag behind.
    const OwnerChange& change = selection == m_primaryAtom ? m_primaryChange : m_clipboardChange;
    if (!offer || owner == 0 || change.count == changesBefore || change.owner != owner) return;
    past = PastOffer{offer->text(), offer, owner, change.time, std::nullopt, {}};
}

std::optional<PendingPaste> X11Clipboard::pendingPaste(unsigned long selection)
{
    std::optional<PastOffer>& past = pastOffer(selection);
    if (!past || !past->until || past->forgetBy.hasExpired()) return std::nullopt;
    PendingPaste pending;
    pending.text = past->text;
    pending.destination = past->destination;
    pending.owed = past->owed;
    pending.since = quint32(past->since);
    pending.until = quint32(*past->until);
    pending.toldTargets = past->toldTargets;
    pending.toldAt = quint32(past->toldAt);
    pending.answerFor = std::chrono::milliseconds(std::max<qint64>(past->forgetBy.remainingTime(), 1));
    return pending;
}

bool X11Clipboard::answerLate(const Request& request)
{
    std::optional<PastOffer>& past = pastOffer(request.selection);
    if (!past || request.owner != past->owner || !m_connection || m_connection->isBroken()) return false;
    // A change of owner the server told of but that is not handled yet.
    if (!past->until) changesOf(request.selection);
    if (!past->until) return false;  // the offer still holds the selection: Qt answers with it
    if (past->forgetBy.hasExpired()) {
        past.reset();
        return false;
    }
    Display* display = m_connection->display();
    const auto named = [display](const char* name) { return Atom(x11::atom(display, name)); };
    const Atom target = request.target;
    // The server's times wrap around every 49 days: compared by their difference.
    const auto before = [](unsigned long a, unsigned long b) { return qint32(quint32(a) - quint32(b)) < 0; };
    const bool fromDestination =
        past->destination != 0 && (request.requestor & m_connection->clientMask()) == past->destination;
    // The field the paste keys went to had not asked for the text when the
    // offer was given back: it was stalled, and its first paste when it wakes
    // is the one those keys make, however it dates it (by the change itself,
    // which a toolkit may handle before the keys it read earlier, or by keys
    // typed meanwhile, on any keyboard, or not at all). It gets the offer's
    // text, never the user's clipboard in its place.
    const bool undated = request.time == CurrentTime;
    const bool owed = past->owed && fromDestination && (undated || !before(request.time, past->since));
    const bool dated = !undated && !before(request.time, past->since) && before(request.time, *past->until);
    // A toolkit asks for the targets first, then for the text, dating the
    // second request by the latest event it saw: at the latest, the change of
    // the property this answer wrote. That request still belongs to the same
    // paste; one dated later is a paste of its own, of what came back.
    const bool following = past->toldTargets == request.requestor && target != named("TARGETS") && !undated
        && !before(past->toldAt, request.time);
    if (!owed && !dated && !following) return false;
    past->toldTargets = 0;
    const x11::PropertyAnswer answer = x11::plainTextAnswer(display, target, past->text, past->since);
    const Atom type = answer.type;
    const int format = answer.format;
    const QByteArray& data = answer.data;
    // One property write at most: a text larger than a request is refused.
    const long maxRequest =
        XExtendedMaxRequestSize(display) ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
    const Atom property = request.property != None ? request.property : request.target;
    x11::ErrorTrap trap(display);
    Atom answered = None;
    const bool toldTargets = target == named("TARGETS") && type != None;
    // The targets' answer is dated by the server's notice of the property
    // it writes (which comes in before the reply to the sync below).
    if (toldTargets) XSelectInput(display, Window(request.requestor), PropertyChangeMask);
    if (type != None && data.size() <= maxRequest * 4 - 64) {
        const int items = int(format == 32 ? data.size() / qsizetype(sizeof(long)) : data.size());
        XChangeProperty(display, Window(request.requestor), property, type, format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.constData()), items);
        answered = property;
    }
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = Window(request.requestor);
    notify.xselection.selection = request.selection;
    notify.xselection.target = target;
    notify.xselection.property = answered;
    notify.xselection.time = request.time;
    XSendEvent(display, Window(request.requestor), False, NoEventMask, &notify);
    trap.sync();
    if (toldTargets) {
        const bool watched = m_takeWatch && m_takeWatch->window == request.requestor;
        if (!watched) XSelectInput(display, Window(request.requestor), NoEventMask);
        XEvent written;
        struct Wanted {
            Window window;
            Atom property;
        } wanted{Window(request.requestor), answered};
        const auto isWrite = [](Display*, XEvent* event, XPointer arg) -> Bool {
            const auto* w = reinterpret_cast<const Wanted*>(arg);
            return event->type == PropertyNotify && event->xproperty.window == w->window
                && event->xproperty.atom == w->property && event->xproperty.state == PropertyNewValue;
        };
        if (answered != None && XCheckIfEvent(display, &written, isWrite, reinterpret_cast<XPointer>(&wanted))) {
            past->toldTargets = request.requestor;
            past->toldAt = written.xproperty.time;
        }
    }
    if (answered != None && fromDestination && target != named("TARGETS") && target != named("TIMESTAMP"))
        past->owed = false;
    if (answered != None)
        if (const auto offer = past->offer.lock()) offer->noteRequest(request.requestor & m_connection->clientMask());
    return true;
}

std::optional<quint64> X11Clipboard::ownerHere(unsigned long selection)
{
    // Without a connection of our own there is nothing better to go by than
    // Qt's word, and no window to name.
    if (!m_connection || m_connection->isBroken()) return 0;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* qt = x11 ? x11->connection() : nullptr;
    if (!qt) return 0;
    const xcb_setup_t* setup = xcb_get_setup(qt);
    const Window owner = XGetSelectionOwner(m_connection->display(), selection);
    pumpEvents();  // what came in with the reply
    if (owner == None || (owner & ~Window(setup->resource_id_mask)) != setup->resource_id_base) return std::nullopt;
    return owner;
}

quint64 X11Clipboard::changesOf(unsigned long selection)
{
    if (!m_connection || m_connection->isBroken() || m_fixesEventBase < 0) return 0;
    // A round trip: every change the server made before it has been reported.
    XSync(m_connection->display(), False);
    pumpEvents();
    return selection == m_clipboardAtom ? m_clipboardChanges : m_primaryChanges;
}

quint64 X11Clipboard::changes() { return changesOf(m_clipboardAtom); }

quint64 X11Clipboard::primaryChanges() { return changesOf(m_primaryAtom); }

QCoro::Task<std::optional<QString>> X11Clipboard::readText()
{
    auto work = [converter = m_converter] { return converter->text("CLIPBOARD", kConversionTimeout); };
    co_return co_await runWaiting(std::move(work));
}

quint64 X11Clipboard::foreignOwner()
{
    if (!m_connection || m_connection->isBroken()) return 0;
    const Window owner = XGetSelectionOwner(m_connection->display(), m_clipboardAtom);
    pumpEvents();
    if (owner == None || systemClipboard()->ownsClipboard()) return 0;
    return owner;
}

}  // namespace quilo::platform
