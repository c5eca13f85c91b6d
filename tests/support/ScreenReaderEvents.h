#pragma once

#include "platform/selection/AtspiObjectRefs.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace quilo::test {

// What a screen reader hears as it happens: the events programs send on the
// session's accessibility bus, as one listens to them. It asks the bus for
// the events a screen reader speaks on (the focus moving, an element shown or
// renamed, a window becoming active); a program started after it sends them,
// and one already running does once it has heard of the new listener. Each
// event a screen reader would speak on is recorded with the role, name and
// text of its element, read as it arrives (the element may be gone a moment
// later); an element hidden, or renamed without being an alert, only by kind.
class ScreenReaderEvents : public QObject {
    Q_OBJECT
public:
    struct Event {
        QString kind;    // "focus", "showing", "name", "activate", "deactivate", "announcement"
        bool on = true;  // for "showing" and "focused": the state set (true) or cleared
        platform::AtspiObjectRef element;
        qint64 pid = 0;
        QString role;          // the toolkit's role name ("push button", "alert message", …); empty when gone
        bool alert = false;    // the role is AT-SPI's alert or notification, whatever its name
        bool showing = false;  // for "name": the element was on the screen as the event came
        QString name;
        QString description;
        QString text;  // an announcement's text, or an alert's whole text
    };

    ScreenReaderEvents();
    ~ScreenReaderEvents() override;
    ScreenReaderEvents(const ScreenReaderEvents&) = delete;
    ScreenReaderEvents& operator=(const ScreenReaderEvents&) = delete;

    // Whether the bus took the listener.
    bool listening() const { return m_listening; }
    // The events of the process `pid` so far, in order (the event loop must
    // have run for new ones to arrive).
    QList<Event> of(qint64 pid) const;
    void clear() { m_events.clear(); }
    // Waits until every event the program of `element` sent before now has
    // been recorded: a call to it over this listener's connection, whose
    // answer comes after them (a program's messages arrive in the order it
    // sends them).
    void catchUp(const platform::AtspiObjectRef& element);

    // Whether a screen reader speaks `text` on an event of `pid` so far: an
    // element of role alert or notification shown, or renamed while shown,
    // with it in its name, description or text; an announcement of it; or the
    // focus moved to an element saying it (its name or description).
    bool told(qint64 pid, const QString& text) const { return toldBy(pid, text).has_value(); }
    // The first event of `pid` that told `text`, as told() counts them.
    std::optional<Event> toldBy(qint64 pid, const QString& text) const;
    // How many events of `pid` told `text` so far, as told() counts them.
    int timesTold(qint64 pid, const QString& text) const;
    // The events of `pid`, one line each, for a failure's message.
    QString transcript(qint64 pid) const;

private Q_SLOTS:
    void objectEvent(const QDBusMessage& message);
    void focusEvent(const QDBusMessage& message);
    void windowEvent(const QDBusMessage& message);

private:
    void record(const QDBusMessage& message, QString kind, bool on);

    QDBusConnection m_bus;
    bool m_listening = false;
    QList<Event> m_events;
    QHash<QString, qint64> m_pids;  // bus name → process
};

}  // namespace quilo::test
