#include "platform/clipboard/X11ClipboardKeeper.h"

#include "core/Log.h"
#include "platform/x11/X11Support.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QMimeData>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace quilo::platform {

namespace {

bool isLegacyTextTarget(const QString& name)
{
    return name == QLatin1String("STRING") || name == QLatin1String("TEXT") || name == QLatin1String("COMPOUND_TEXT");
}

QByteArray encode(const QList<KeptSelection>& selections)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(selections.size());
    for (const KeptSelection& kept : selections) {
        const auto representations = kept.content.items.isEmpty() ? QList<ClipboardSnapshot::Item::Representation>{}
                                                                  : kept.content.items.first().representations;
        out << kept.selection << kept.owner << kept.since << quint32(representations.size());
        for (const auto& rep : representations) out << rep.type << rep.data;
        out << kept.pending.has_value();
        if (const auto& pending = kept.pending)
            out << pending->text << pending->destination << pending->owed << pending->since << pending->until
                << pending->toldTargets << pending->toldAt << qint64(pending->answerFor.count());
    }
    return bytes;
}

QList<KeptSelection> decode(const QByteArray& bytes)
{
    QList<KeptSelection> selections;
    QDataStream in(bytes);
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && i < 2 && in.status() == QDataStream::Ok; ++i) {
        KeptSelection kept;
        quint32 types = 0;
        in >> kept.selection >> kept.owner >> kept.since >> types;
        ClipboardSnapshot::Item item;
        for (quint32 t = 0; t < types && in.status() == QDataStream::Ok; ++t) {
            ClipboardSnapshot::Item::Representation rep;
            in >> rep.type >> rep.data;
            item.representations.append(rep);
        }
        bool pending = false;
        in >> pending;
        if (pending) {
            PendingPaste paste;
            qint64 answerFor = 0;
            in >> paste.text >> paste.destination >> paste.owed >> paste.since >> paste.until >> paste.toldTargets
                >> paste.toldAt >> answerFor;
            paste.answerFor = std::chrono::milliseconds(answerFor);
            kept.pending = paste;
        }
        if (in.status() != QDataStream::Ok) break;
        kept.content.items.append(item);
        selections.append(kept);
    }
    return selections;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

QByteArray readToEnd(int fd)
{
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, n);
    }
}

// The keeper's one connection to the X server: once it is lost the keeper has
// nothing left to serve.
[[noreturn]] int onServerGone(Display*) { ::_exit(0); }

// A requestor may go away at any moment; what it asked for then simply goes nowhere.
int onXError(Display*, XErrorEvent*) { return 0; }

// Serves the selections it takes, in the way of a selection owner of the X
// protocol: TARGETS, TIMESTAMP, MULTIPLE, each target's bytes under its own
// type, and a target too large for one request in pieces (INCR). Holds no
// toolkit: nothing here joins any bus.
class SelectionKeeper {
public:
    explicit SelectionKeeper(Display* display) : m_display(display), m_clientMask(x11::clientMaskOf(display))
    {
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, m_window, PropertyChangeMask);
        const auto named = [display](const char* name) { return Atom(x11::atom(display, name)); };
        m_targets = named("TARGETS");
        m_timestamp = named("TIMESTAMP");
        m_multiple = named("MULTIPLE");
        m_incr = named("INCR");
        m_atomPair = named("ATOM_PAIR");
        m_manager = named("CLIPBOARD_MANAGER");
        m_saveTargets = named("SAVE_TARGETS");
        m_timeProperty = named("QUILO_KEEPER_TIME");
        m_saveProperty = named("QUILO_KEEPER_SAVE");
        m_clipboard = named("CLIPBOARD");
        const long maxRequest =
            XExtendedMaxRequestSize(display) ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
        // As Qt sends it: larger targets go in pieces of this size.
        m_chunk = std::min<qsizetype>(qsizetype(maxRequest) * 4, kLargestPiece) - 100;
        m_largestProperty = qsizetype(maxRequest) * 4 - 64;
    }

    // Takes each selection while the program's claim to it stands; true
    // when it holds any.
    bool take(const QList<KeptSelection>& kept)
    {
        Time latestClaim = 0;
        for (const KeptSelection& one : kept) latestClaim = std::max<Time>(latestClaim, one.since);
        // The keeper's own time of taking, after the program's: the program
        // hears of the take only from a later time than its own.
        Time now = serverTime();
        for (int tries = 0; now != CurrentTime && now <= latestClaim && tries < 50; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            now = serverTime();
        }
        if (now == CurrentTime) return false;
        // Nobody else's request comes between looking at the owner and taking.
        XGrabServer(m_display);
        for (const KeptSelection& one : kept) {
            if (one.selection != QLatin1String("CLIPBOARD") && one.selection != QLatin1String("PRIMARY")) continue;
            Selection selection;
            selection.atom = x11::atom(m_display, one.selection.toLatin1().constData());
            selection.since = now;
            const Window owner = XGetSelectionOwner(m_display, selection.atom);
            bool claim = owner != None && owner == Window(one.owner);
            if (!claim && owner == None && one.since != 0) {
                // The program's window went with it. The server takes a
                // selection at a time no earlier than its last change: at
                // the program's time only while nobody took it since.
                XSetSelectionOwner(m_display, selection.atom, m_window, Time(one.since));
                claim = XGetSelectionOwner(m_display, selection.atom) == m_window;
            }
            if (!claim) continue;
            XSetSelectionOwner(m_display, selection.atom, m_window, now);
            if (XGetSelectionOwner(m_display, selection.atom) != m_window) continue;
            selection.held = true;
            fill(selection, one.content);
            if (one.pending && one.pending->answerFor.count() > 0) {
                selection.pending = *one.pending;
                selection.answerPendingUntil = Clock::now() + one.pending->answerFor;
            }
            m_selections.push_back(std::move(selection));
        }
        XUngrabServer(m_display);
        XFlush(m_display);
        if (isHeld(m_clipboard) && XGetSelectionOwner(m_display, m_manager) != None) {
            // The manager reads every target from here, for as long as it takes;
            // nothing waits for its answer.
            XDeleteProperty(m_display, m_window, m_saveProperty);
            XConvertSelection(m_display, m_manager, m_saveTargets, m_saveProperty, m_window, now);
            XFlush(m_display);
        }
        return std::ranges::any_of(m_selections, &Selection::held);
    }

    // Until it holds no selection and owes no requestor a piece.
    void serve()
    {
        for (;;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                handle(event);
            }
            dropStalledTransfers();
            if (!std::ranges::any_of(m_selections, &Selection::held) && m_transfers.empty()) return;
            std::chrono::milliseconds timeout{-1};
            if (!m_transfers.empty()) {
                auto next = m_transfers.front().expires;
                for (const Transfer& transfer : m_transfers) next = std::min(next, transfer.expires);
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
                timeout = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(60'000));
            }
            // Not a bare poll: flushing may read a requestor's deletion into
            // Xlib's queue, and the socket would then stay quiet about it.
            x11::waitReadable(m_display, timeout);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    // Qt's largest piece: a request of 256 KiB.
    static constexpr qsizetype kLargestPiece = 256 * 1024;
    // A requestor that has not taken the last piece by then has gone or given up.
    static constexpr auto kTransferIdle = std::chrono::seconds(30);

    struct Target {
        Atom name = None;
        QByteArray data;
    };
    struct Selection {
        Atom atom = None;
        Time since = CurrentTime;
        std::vector<Target> targets;
        bool held = false;
        // The paste still on its way into its field, answered until then.
        std::optional<PendingPaste> pending;
        Clock::time_point answerPendingUntil;
    };
    // A target sent in pieces: the next goes out once the requestor has
    // deleted the property that holds the last.
    struct Transfer {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        QByteArray data;
        qsizetype sent = 0;
        Clock::time_point expires;
    };

    Atom named(const QString& name) const { return x11::atom(m_display, name.toLatin1().constData()); }

    bool isHeld(Atom atom) const
    {
        return std::ranges::any_of(m_selections, [atom](const Selection& s) { return s.atom == atom && s.held; });
    }

    Selection* heldSelection(Atom atom)
    {
        for (Selection& s : m_selections)
            if (s.atom == atom && s.held) return &s;
        return nullptr;
    }

    // A request that belongs to the paste still on its way: from the field
    // the paste keys went to, which had not asked yet (however it dates its
    // request), or dated while the pasted text held the selection, or the
    // text asked for right after its targets. It gets the pasted text, as
    // the program would have answered it; false for any other request.
    bool answerPending(Selection& selection, const XSelectionRequestEvent& request)
    {
        if (!selection.pending) return false;
        if (Clock::now() >= selection.answerPendingUntil) {
            selection.pending.reset();
            return false;
        }
        PendingPaste& paste = *selection.pending;
        // The server's times wrap around every 49 days: compared by their difference.
        const auto before = [](unsigned long a, unsigned long b) { return qint32(quint32(a) - quint32(b)) < 0; };
        const bool undated = request.time == CurrentTime;
        const bool fromDestination =
            paste.destination != 0 && (quint64(request.requestor) & m_clientMask) == paste.destination;
        const bool owed = paste.owed && fromDestination && (undated || !before(request.time, paste.since));
        const bool dated = !undated && !before(request.time, paste.since) && before(request.time, paste.until);
        const bool following = paste.toldTargets == request.requestor && request.target != m_targets && !undated
            && !before(paste.toldAt, request.time);
        if (!owed && !dated && !following) return false;
        paste.toldTargets = 0;
        const Atom target = request.target;
        const x11::PropertyAnswer answer = x11::plainTextAnswer(m_display, target, paste.text, paste.since);
        const Atom type = answer.type;
        const int format = answer.format;
        const QByteArray& data = answer.data;
        const Atom property = request.property != None ? request.property : request.target;
        Atom answered = None;
        const bool toldTargets = target == m_targets;
        // The targets' answer is dated by the server's notice of the
        // property it writes, which comes in before the reply to the sync below.
        if (toldTargets) XSelectInput(m_display, request.requestor, PropertyChangeMask);
        // One property write at most, as the program answers it.
        if (type != None && data.size() <= m_largestProperty) {
            const int items = int(format == 32 ? data.size() / qsizetype(sizeof(long)) : data.size());
            XChangeProperty(m_display, request.requestor, property, type, format, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.constData()), items);
            answered = property;
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = target;
        reply.xselection.property = answered;
        reply.xselection.time = request.time;
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XSync(m_display, False);
        if (toldTargets) {
            struct Wanted {
                Window window;
                Atom property;
            } wanted{request.requestor, answered};
            const auto isWrite = [](Display*, XEvent* event, XPointer arg) -> Bool {
                const auto* w = reinterpret_cast<const Wanted*>(arg);
                return event->type == PropertyNotify && event->xproperty.window == w->window
                    && event->xproperty.atom == w->property && event->xproperty.state == PropertyNewValue;
            };
            XEvent written;
            if (answered != None && XCheckIfEvent(m_display, &written, isWrite, reinterpret_cast<XPointer>(&wanted))) {
                paste.toldTargets = request.requestor;
                paste.toldAt = quint32(written.xproperty.time);
            }
            stopWatching(request.requestor);
        }
        if (answered != None && fromDestination && target != m_targets && target != m_timestamp) paste.owed = false;
        return true;
    }

    // Every target as it was read, byte for byte; with the text also under
    // the text targets it lacks, as the program served it.
    void fill(Selection& selection, const ClipboardSnapshot& content)
    {
        if (content.items.isEmpty()) return;
        std::optional<QByteArray> utf8;
        for (const auto& rep : content.items.first().representations) {
            selection.targets.push_back({named(rep.type), rep.data});
            if (rep.type == QLatin1String("UTF8_STRING")) utf8 = rep.data;
        }
        for (const auto& rep : content.items.first().representations) {
            if (utf8) break;
            if (rep.type == QLatin1String("text/plain;charset=utf-8"))
                utf8 = rep.data;
            else if (rep.type == QLatin1String("STRING"))
                utf8 = QString::fromLatin1(rep.data).toUtf8();
        }
        if (!utf8) return;
        const QByteArray latin1 = QString::fromUtf8(*utf8).toLatin1();
        const std::pair<const char*, QByteArray> text[] = {
            {"UTF8_STRING", *utf8}, {"STRING", latin1}, {"TEXT", latin1}, {"text/plain", *utf8}};
        for (const auto& [name, data] : text) {
            const Atom atom = x11::atom(m_display, name);
            if (std::ranges::none_of(selection.targets, [atom](const Target& t) { return t.name == atom; }))
                selection.targets.push_back({atom, data});
        }
    }

    // The server's time now, from the notice of a change of a property of
    // its own; CurrentTime when no notice comes.
    Time serverTime()
    {
        XChangeProperty(m_display, m_window, m_timeProperty, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(m_display);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        XEvent event;
        while (Clock::now() < deadline) {
            if (XCheckTypedWindowEvent(m_display, m_window, PropertyNotify, &event)
                && event.xproperty.atom == m_timeProperty)
                return event.xproperty.time;
            pollfd readable{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&readable, 1, 50);
        }
        return CurrentTime;
    }

    void handle(const XEvent& event)
    {
        switch (event.type) {
        case SelectionRequest: answer(event.xselectionrequest); break;
        case SelectionClear:
            // Another program took it.
            for (Selection& s : m_selections)
                if (s.atom == event.xselectionclear.selection) s.held = false;
            break;
        case SelectionNotify:
            // The clipboard manager's answer to SAVE_TARGETS: it has what it wanted.
            if (event.xselection.selection == m_manager) XDeleteProperty(m_display, m_window, m_saveProperty);
            break;
        case PropertyNotify:
            if (event.xproperty.state == PropertyDelete) sendNextPiece(event.xproperty.window, event.xproperty.atom);
            break;
        case DestroyNotify: forgetTransfers(event.xdestroywindow.window); break;
        default: break;
        }
    }

    void answer(const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        // A client of the old convention names no property: the target is one.
        const Atom property = request.property != None ? request.property : request.target;
        Selection* held = heldSelection(request.selection);
        if (held && answerPending(*held, request)) return;
        if (const Selection* selection = held) {
            if (request.target == m_multiple) {
                if (request.property != None && convertMultiple(*selection, request.requestor, request.property))
                    reply.xselection.property = request.property;
            } else if (convert(*selection, request.requestor, request.target, property)) {
                reply.xselection.property = property;
            }
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
    }

    bool convert(const Selection& selection, Window requestor, Atom target, Atom property)
    {
        if (target == m_targets) {
            std::vector<long> offered{long(m_targets), long(m_timestamp), long(m_multiple)};
            for (const Target& t : selection.targets) offered.push_back(long(t.name));
            XChangeProperty(m_display, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.data()), int(offered.size()));
            return true;
        }
        if (target == m_timestamp) {
            const long since = long(selection.since);
            XChangeProperty(m_display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&since), 1);
            return true;
        }
        const auto found =
            std::ranges::find_if(selection.targets, [target](const Target& t) { return t.name == target; });
        if (found == selection.targets.end()) return false;
        const QByteArray& data = found->data;
        if (data.size() <= m_chunk) {
            XChangeProperty(m_display, requestor, property, target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
            return true;
        }
        // In pieces: the requestor's deletion of each one asks for the next.
        std::erase_if(m_transfers,
                      [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        XSelectInput(m_display, requestor, PropertyChangeMask | StructureNotifyMask);
        const long size = long(data.size());
        XChangeProperty(m_display, requestor, property, m_incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        m_transfers.push_back({requestor, property, target, data, 0, Clock::now() + kTransferIdle});
        return true;
    }

    bool convertMultiple(const Selection& selection, Window requestor, Atom property)
    {
        const auto pairs = x11::readProperty(m_display, requestor, property);
        if (!pairs || pairs->format != 32) return false;
        std::vector<long> list(std::size_t(pairs->items));
        std::memcpy(list.data(), pairs->data.constData(), list.size() * sizeof(long));
        for (std::size_t i = 0; i + 1 < list.size(); i += 2)
            if (list[i] == long(m_multiple) || !convert(selection, requestor, Atom(list[i]), Atom(list[i + 1])))
                list[i] = None;
        XChangeProperty(m_display, requestor, property, m_atomPair, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        return true;
    }

    void sendNextPiece(Window requestor, Atom property)
    {
        const auto transfer = std::ranges::find_if(
            m_transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        if (transfer == m_transfers.end()) return;
        const qsizetype piece = std::min(m_chunk, transfer->data.size() - transfer->sent);
        XChangeProperty(m_display, requestor, property, transfer->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(transfer->data.constData() + transfer->sent),
                        int(piece));
        XFlush(m_display);
        // The empty piece that ends it has gone out.
        if (piece == 0) {
            m_transfers.erase(transfer);
            stopWatching(requestor);
            return;
        }
        transfer->sent += piece;
        transfer->expires = Clock::now() + kTransferIdle;
    }

    void forgetTransfers(Window requestor)
    {
        std::erase_if(m_transfers, [requestor](const Transfer& t) { return t.requestor == requestor; });
    }

    void stopWatching(Window requestor)
    {
        if (std::ranges::none_of(m_transfers, [requestor](const Transfer& t) { return t.requestor == requestor; }))
            XSelectInput(m_display, requestor, NoEventMask);
    }

    void dropStalledTransfers()
    {
        const auto now = Clock::now();
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            if (it->expires > now) {
                ++it;
                continue;
            }
            const Window requestor = it->requestor;
            it = m_transfers.erase(it);
            stopWatching(requestor);
        }
    }

    Display* m_display;
    unsigned long m_clientMask = 0;
    Window m_window = None;
    Atom m_targets = None, m_timestamp = None, m_multiple = None, m_incr = None, m_atomPair = None, m_manager = None,
         m_saveTargets = None, m_timeProperty = None, m_saveProperty = None, m_clipboard = None;
    qsizetype m_chunk = 0;
    qsizetype m_largestProperty = 0;
    std::vector<Selection> m_selections;
    std::list<Transfer> m_transfers;
};

// The standard streams on /dev/null from here on.
void quietStreams(std::initializer_list<int> streams)
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (const int fd : streams) ::dup2(null, fd);
    if (null > STDERR_FILENO) ::close(null);
}

}  // namespace

QMimeData* mimeDataOf(const ClipboardSnapshot& snapshot)
{
    auto* mime = new QMimeData;
    // Qt serves "text/plain" as UTF8_STRING, STRING and TEXT; the other
    // targets go back under their own names with their bytes.
    for (const auto& item : snapshot.items) {
        for (const auto& rep : item.representations) {
            if (rep.type == QLatin1String("UTF8_STRING"))
                mime->setData(QStringLiteral("text/plain"), rep.data);
            else if (!isLegacyTextTarget(rep.type))
                mime->setData(rep.type, rep.data);
        }
        for (const auto& rep : item.representations)
            if (isLegacyTextTarget(rep.type) && !mime->hasFormat(QStringLiteral("text/plain")))
                mime->setData(QStringLiteral("text/plain"), QString::fromLatin1(rep.data).toUtf8());
        break;  // one item on X11
    }
    if (mime->formats().isEmpty()) {
        delete mime;
        return nullptr;
    }
    return mime;
}

ClipboardSnapshot snapshotOfMimeData(const QMimeData& mime)
{
    ClipboardSnapshot::Item item;
    for (const QString& format : mime.formats()) {
        if (format == QLatin1String("text/plain"))
            item.representations.append({QStringLiteral("UTF8_STRING"), mime.text().toUtf8()});
        else
            item.representations.append({format, mime.data(format)});
    }
    ClipboardSnapshot snapshot;
    if (!item.representations.isEmpty()) snapshot.items.append(item);
    return snapshot;
}

bool startClipboardKeeper(const QString& keeper, const QList<KeptSelection>& selections,
                          std::chrono::milliseconds timeout)
{
    // The bound covers the whole hand-over: the content is written into
    // memory of its own (the keeper's standard input), which no slow reader
    // holds up, however large a picture it holds.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int content = ::memfd_create("quilo-kept-clipboard", MFD_CLOEXEC);
    if (content < 0) {
        log(LogCategory::text)
            .error("Clipboard: could not hand over the clipboard's content: {}",
                   pub(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!writeAll(content, encode(selections)) || ::lseek(content, 0, SEEK_SET) != 0) {
        log(LogCategory::text)
            .error("Clipboard: could not hand over the clipboard's content: {}",
                   pub(QString::fromLocal8Bit(std::strerror(errno))));
        ::close(content);
        return false;
    }
    int ready[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(content);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, content, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    // Nothing it might say goes to where the program's log went: a pipe a
    // terminal reads from would wait for it to end.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // No descriptor this program was given (a launcher's pipe would stay
    // open for as long as the keeper lives), and no folder held.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    // A session of its own: the terminal's Ctrl+C or hang-up that ends the
    // program is not for it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    // The desktop's session manager is the program's business, not the
    // keeper's; and the matrix library the program links would start a
    // thread per core in it, for nothing.
    std::vector<char*> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "SESSION_MANAGER=", 16) != 0 && std::strncmp(*entry, "OPENBLAS_NUM_THREADS=", 21) != 0)
            environment.push_back(*entry);
    char oneThread[] = "OPENBLAS_NUM_THREADS=1";
    environment.push_back(oneThread);
    environment.push_back(nullptr);
    QByteArray program = QFile::encodeName(keeper.isEmpty() ? QCoreApplication::applicationFilePath() : keeper);
    QByteArray argument(kKeeperArgument);
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(content);
    ::close(ready[1]);
    bool held = false;
    if (spawned == 0) {
        pollfd answer{ready[0], POLLIN, 0};
        int polled = 0;
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            polled = ::poll(&answer, 1, int(std::max<qint64>(left.count(), 0)));
        } while (polled < 0 && errno == EINTR);
        char byte = 0;
        ssize_t got = 0;
        if (polled == 1) do {
                got = ::read(ready[0], &byte, 1);
            } while (got < 0 && errno == EINTR);
        held = got == 1 && byte == '1';
    } else {
        log(LogCategory::text)
            .error("Clipboard: could not start the process that keeps the clipboard: {}",
                   pub(QString::fromLocal8Bit(std::strerror(spawned))));
    }
    // A keeper that answers after this finds the answer's reader gone: it
    // goes on serving all the same (it ignores the broken pipe itself).
    ::close(ready[0]);
    return held;
}

int runClipboardKeeper(int, char**)
{
    // Whatever this process was handed beyond its standard streams is its
    // launcher's; and no folder of the program's is held while it runs.
    ::closefrom(STDERR_FILENO + 1);
    [[maybe_unused]] const int moved = ::chdir("/");
    // A program that stopped waiting for the answer below (a busy machine
    // starts this process slowly) has closed its end: the answer is lost, the
    // content is not.
    ::signal(SIGPIPE, SIG_IGN);
    const QList<KeptSelection> selections = decode(readToEnd(STDIN_FILENO));
    quietStreams({STDIN_FILENO});
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onServerGone);
    Display* display = XOpenDisplay(nullptr);
    std::optional<SelectionKeeper> keeper;
    if (display) keeper.emplace(display);
    const bool held = keeper && keeper->take(selections);
    const char answer = held ? '1' : '0';
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, &answer, 1);
    quietStreams({STDOUT_FILENO, STDERR_FILENO});
    if (held) keeper->serve();
    return 0;
}

}  // namespace quilo::platform
