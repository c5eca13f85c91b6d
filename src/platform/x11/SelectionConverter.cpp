/*
 * Fetches the contents of X selections from their owner within a time limit. The blocking methods
 * take the mutex, let ensure provide a connection and an unmapped window, note the present owner
 * and go through convertLocked, which has the owner write its answer to a property of that window
 * and reads it whole or in chunks. Methods ending in Locked need the mutex held and a successful
 * ensure before them. readAll takes the mutex anew for each target, so other callers can get in
 * between.
 */
#include "platform/x11/SelectionConverter.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace quilo::platform::x11 {

namespace {
using Clock = std::chrono::steady_clock;

// Never negative, and rounded down to whole milliseconds: 0.7 ms left counts as 0, which the
// callers take as expired.
std::chrono::milliseconds remaining(Clock::time_point deadline)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Plain text under any of its X and MIME names: what a user copies most.
bool isPlainTextTarget(const QString& target)
{
    static const QStringList names{QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT"),
                                   QStringLiteral("COMPOUND_TEXT"), QStringLiteral("text/plain")};
    if (names.contains(target)) return true;
    return target.startsWith(QLatin1String("text/plain;"), Qt::CaseInsensitive);
}

// 0: plain text, 1: known to be small, 2: unknown, 3: known to be large.
int sizeRank(const QString& target)
{
    // Must come before the "text/" prefix below, which would also match text/plain. So text/plain
    // gives 0, text/html 1, application/json 2 and image/png 3.
    if (isPlainTextTarget(target)) return 0;
    const QString lower = target.toLower();
    for (const char* prefix : {"image/", "audio/", "video/"})
        if (lower.startsWith(QLatin1String(prefix))) return 3;
    static const QStringList large{QStringLiteral("application/pdf"), QStringLiteral("application/x-qt-image"),
                                   QStringLiteral("pixmap"), QStringLiteral("bitmap")};
    if (large.contains(lower)) return 3;
    // Marked-up text, file lists and links: a few kilobytes at most.
    for (const char* prefix : {"text/", "x-special/"})
        if (lower.startsWith(QLatin1String(prefix))) return 1;
    return 2;
}

QList<QString> readingOrder(const QList<QString>& targets)
{
    QList<QString> ordered = targets;
    // Stable, so equal ranks keep the owner's order: image/png, text/html, UTF8_STRING, text/plain
    // becomes UTF8_STRING, text/plain, text/html, image/png.
    std::ranges::stable_sort(ordered, {}, sizeRank);
    return ordered;
}
}  // namespace

bool SelectionConverter::isMetaTarget(const QString& target)
{
    // These names belong to the selection protocol and carry no content. Some have effects when
    // asked for: DELETE tells the owner to delete what is selected.
    static const QStringList meta{QStringLiteral("TARGETS"),         QStringLiteral("MULTIPLE"),
                                  QStringLiteral("TIMESTAMP"),       QStringLiteral("SAVE_TARGETS"),
                                  QStringLiteral("DELETE"),          QStringLiteral("INSERT_SELECTION"),
                                  QStringLiteral("INSERT_PROPERTY"), QStringLiteral("INCR")};
    return meta.contains(target);
}

bool SelectionConverter::ensure()
{
    if (m_connection && !m_connection->isBroken()) return true;
    m_connection.reset();
    // The window id belonged to the old connection and means nothing on a new one.
    m_window = 0;
    m_connection = Connection::open(m_displayName);
    if (!m_connection) return false;
    Display* display = m_connection->display();
    XSetWindowAttributes attributes{};
    // Without this mask no PropertyNotify would arrive, and convertLocked could not tell when the
    // next chunk of an incremental transfer is there.
    attributes.event_mask = PropertyChangeMask;
    m_window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    // The server forgets event requests together with the connection that made them, so each
    // selection has to be watched anew and counted from zero.
    m_watchedSelections.clear();
    m_ownership.clear();
    m_fixesEventBase = -1;
    int eventBase = 0, errorBase = 0;
    if (XFixesQueryExtension(display, &eventBase, &errorBase)) {
        // XFixes wants the version agreed on before its other requests are used. If this fails,
        // the event base stays -1 and only the deadlines end a wait.
        int major = 5, minor = 0;
        if (XFixesQueryVersion(display, &major, &minor)) m_fixesEventBase = eventBase;
    }
    XFlush(display);
    return m_window != 0;
}

SelectionConverter::OwnerWatch SelectionConverter::watchOwnerLocked(unsigned long selection)
{
    Display* display = m_connection->display();
    // Asked for once per selection and connection, and before the owner is queried, so that a
    // change right after the query still arrives as an event.
    if (m_fixesEventBase >= 0 && !m_watchedSelections.contains(selection)) {
        XFixesSelectSelectionInput(display, m_window, selection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
        m_watchedSelections.append(selection);
    }
    // A round trip: every change before it is counted before the watch starts.
    const XWindowId owner = XGetSelectionOwner(display, selection);
    // With an empty watch this only counts the changes that came in with the reply, so that they
    // end up in changesBefore and are not taken for later ones.
    ownerLeftLocked({});
    return {selection, owner, m_ownership.value(selection).changes};
}

// Takes in the owner changes that have arrived, without waiting, then judges the watch. Say it
// began at 2 changes with owner A: if A claims the selection again, the count is 3 but the owner
// is the same, so A has not left; if B claims it, A has.
bool SelectionConverter::ownerLeftLocked(const OwnerWatch& watch)
{
    if (m_fixesEventBase < 0) return false;
    Display* display = m_connection->display();
    XEvent event;
    while (XCheckTypedWindowEvent(display, m_window, m_fixesEventBase + XFixesSelectionNotify, &event)) {
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        Ownership& ownership = m_ownership[notice.selection];
        ++ownership.changes;
        // A window destroyed or a client gone leaves no owner.
        ownership.owner = notice.subtype == XFixesSetSelectionOwnerNotify ? notice.owner : None;
    }
    if (watch.selection == 0) return false;
    const Ownership ownership = m_ownership.value(watch.selection);
    // Both conditions are needed. Before any reported change the stored owner is 0, which differs
    // from a live owner although nothing has happened.
    return ownership.changes > watch.changesBefore && ownership.owner != watch.owner;
}

XWindowId SelectionConverter::owner(const char* selection)
{
    std::lock_guard lock(m_mutex);
    if (!ensure()) return 0;
    Display* display = m_connection->display();
    return XGetSelectionOwner(display, atom(display, selection));
}

// Requests one target and waits for it in two phases: first for the owner's notice, then, if the
// answer is of type INCR, for its chunks. Gives nothing on refusal, timeout, a lost connection or
// a departed owner; `type` is set only on success.
std::optional<QByteArray> SelectionConverter::convertLocked(const OwnerWatch& watch, unsigned long target,
                                                            std::chrono::milliseconds idle, Clock::time_point deadline,
                                                            unsigned long* type)
{
    const unsigned long selection = watch.selection;
    if (ownerLeftLocked(watch)) return std::nullopt;
    // The owner must keep answering: each step it takes moves this on.
    Clock::time_point stepDeadline = std::min(deadline, Clock::now() + idle);
    Display* display = m_connection->display();
    const Atom property = atom(display, "QUILO_SELECTION");
    const Atom incr = atom(display, "INCR");
    // Leftovers of an abandoned transfer would otherwise be read as the new answer.
    XDeleteProperty(display, m_window, property);
    // Drop stale notifications of an earlier, abandoned conversion.
    XEvent stale;
    while (XCheckTypedWindowEvent(display, m_window, SelectionNotify, &stale)) {}
    while (XCheckTypedWindowEvent(display, m_window, PropertyNotify, &stale)) {}
    XConvertSelection(display, selection, target, property, m_window, CurrentTime);
    XFlush(display);

    bool notified = false;
    while (!notified) {
        if (m_connection->isBroken()) return std::nullopt;
        XEvent event;
        if (XCheckTypedWindowEvent(display, m_window, SelectionNotify, &event)) {
            // A late answer to an earlier request that timed out; the one wanted may still follow.
            if (event.xselection.selection != selection || event.xselection.target != target) continue;
            // The owner refuses this target, or there is no owner and the server itself answers.
            if (event.xselection.property == None) return std::nullopt;
            notified = true;
            break;
        }
        // Nobody is left to answer.
        if (ownerLeftLocked(watch)) return std::nullopt;
        const auto left = remaining(stepDeadline);
        if (left.count() == 0) return std::nullopt;
        // Waits in slices of at most 50 ms, so that a lost connection or a departed owner is
        // noticed long before the step's deadline.
        waitReadable(display, std::min(left, std::chrono::milliseconds(50)));
        XEventsQueued(display, QueuedAfterReading);
    }
    // The property is deleted as it is read. For an INCR answer that deletion is the owner's
    // signal to send the first chunk.
    auto value = readProperty(display, m_window, property, true);
    if (!value) return std::nullopt;
    if (value->type != incr) {
        if (type) *type = value->type;
        return value->data;
    }
    // Incremental transfer: each deletion asks for the next chunk; an empty one ends it.
    QByteArray data;
    stepDeadline = std::min(deadline, Clock::now() + idle);
    for (;;) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, m_window, PropertyNotify, &event)) {
            // Our own deletions cause notices as well; only a new value can be a chunk.
            if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) continue;
            auto chunk = readProperty(display, m_window, property, true);
            // The notice of the INCR property itself, already read: wait for the first chunk.
            if (!chunk) continue;
            if (chunk->data.isEmpty()) {
                if (type) *type = chunk->type;
                return data;
            }
            data.append(chunk->data);
            // With an idle time of 500 ms and a deadline at 2000 ms, a chunk at 400 ms extends the
            // wait to 900, but one at 1800 ms only to 2000.
            stepDeadline = std::min(deadline, Clock::now() + idle);
            continue;
        }
        if (m_connection->isBroken() || ownerLeftLocked(watch)) return std::nullopt;
        const auto left = remaining(stepDeadline);
        // The chunks gathered so far are dropped, so a caller does not get a truncated value as if
        // it were whole.
        if (left.count() == 0) return std::nullopt;
        waitReadable(display, std::min(left, std::chrono::milliseconds(50)));
        XEventsQueued(display, QueuedAfterReading);
    }
}

std::optional<QList<QString>> SelectionConverter::targets(const char* selection, std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_mutex);
    if (!ensure()) return std::nullopt;
    Display* display = m_connection->display();
    const OwnerWatch watch = watchOwnerLocked(atom(display, selection));
    // No owner is a valid answer with an empty list, unlike nullopt, which means that the targets
    // could not be learned.
    if (watch.owner == None) return QList<QString>{};
    return targetsLocked(watch, timeout, Clock::now() + timeout);
}

std::optional<QList<QString>> SelectionConverter::targetsLocked(const OwnerWatch& watch, std::chrono::milliseconds idle,
                                                                Clock::time_point deadline)
{
    const auto targets = convertLocked(watch, atom(m_connection->display(), "TARGETS"), idle, deadline, nullptr);
    if (!targets) return std::nullopt;
    QList<QString> names;
    const auto* atoms = reinterpret_cast<const unsigned long*>(targets->constData());
    // Atoms come as unsigned long: 40 bytes make 5 atoms where a long has 8 bytes.
    const qsizetype count = targets->size() / qsizetype(sizeof(unsigned long));
    for (qsizetype i = 0; i < count; ++i) {
        const QString name = atomName(m_connection->display(), atoms[i]);
        // An owner may list a target twice. readAll relies on the names being unique, as it finds
        // a target's place by its name.
        if (!name.isEmpty() && !isMetaTarget(name) && !names.contains(name)) names.append(name);
    }
    return names;
}

std::optional<QByteArray> SelectionConverter::convert(const char* selection, const QString& target,
                                                      std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_mutex);
    if (!ensure()) return std::nullopt;
    Display* display = m_connection->display();
    const OwnerWatch watch = watchOwnerLocked(atom(display, selection));
    // The idle time equals the whole timeout, so here only the overall deadline counts.
    return convertLocked(watch, atom(display, target.toLatin1().constData()), timeout, Clock::now() + timeout, nullptr);
}

SelectionConverter::Reading SelectionConverter::readAll(const char* selection, std::chrono::milliseconds total)
{
    // Set before the mutex is taken, so time spent waiting for another caller's conversion counts
    // against the total.
    const auto deadline = Clock::now() + total;
    Reading reading;
    OwnerWatch watch;
    {
        std::lock_guard lock(m_mutex);
        if (!ensure()) return reading;
        watch = watchOwnerLocked(atom(m_connection->display(), selection));
        reading.hasOwner = watch.owner != None;
    }
    if (!reading.hasOwner) {
        // An unowned selection counts as fully read. After a failed connection both flags stay
        // false, which tells the two cases apart.
        reading.targetsRead = true;
        return reading;
    }
    std::optional<QList<QString>> names;
    {
        std::lock_guard lock(m_mutex);
        if (!ensure()) return reading;
        names = targetsLocked(watch, total, deadline);
        reading.ownerLeft = ownerLeftLocked(watch);
    }
    if (!names) return reading;
    reading.targetsRead = true;
    // One slot per target in the owner's order, since the loop fills them in reading order.
    QList<std::optional<QByteArray>> read(names->size());
    for (const QString& name : readingOrder(*names)) {
        std::optional<QByteArray> data;
        // Each format may take what is left of the whole bound to start and to
        // go on: an owner slow to begin a big answer is not cut off early. An
        // owner that has gone answers nothing more.
        if (const auto left = remaining(deadline); left.count() > 0 && !reading.ownerLeft) {
            std::lock_guard lock(m_mutex);
            if (ensure()) {
                Display* display = m_connection->display();
                data = convertLocked(watch, atom(display, name.toLatin1().constData()), left, deadline, nullptr);
                reading.ownerLeft = ownerLeftLocked(watch);
            }
        }
        if (data)
            read[names->indexOf(name)] = std::move(data);
        else
            reading.unread.append(name);
    }
    // Walking the slots by index restores the owner's order; targets without data were already
    // noted in `unread`.
    for (qsizetype i = 0; i < names->size(); ++i)
        if (read.at(i)) reading.targets.append({names->at(i), *read.at(i)});
    return reading;
}

std::optional<QString> SelectionConverter::text(const char* selection, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    if (auto utf8 = convert(selection, QStringLiteral("UTF8_STRING"), timeout)) return QString::fromUtf8(*utf8);
    // Both attempts share one timeout: if UTF8_STRING is refused after 20 of 300 ms, STRING gets
    // 280. STRING is Latin-1 by the X conventions, hence the other decoding.
    if (auto latin = convert(selection, QStringLiteral("STRING"), remaining(deadline)))
        return QString::fromLatin1(*latin);
    return std::nullopt;
}

}  // namespace quilo::platform::x11
