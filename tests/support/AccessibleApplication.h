#pragma once

#include "platform/selection/AtspiObjectRefs.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace quilo::test {

// A process's windows as a screen reader reaches them over the session's
// AT-SPI bus (a Qt program joins it with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1):
// elements found by role and name, their children, where they stand on the
// screen and their text, for driving the program as a user does.
//
// A search never enters an element with more than kWalkedChildren children (a
// long list): listing them would make the program build an accessible object
// for every row, which is not what looking around should cost it.
class AccessibleApplication {
public:
    using Element = platform::AtspiObjectRef;
    static constexpr int kWalkedChildren = 64;

    // The process's application element, once it has joined the bus (within `timeout`).
    static std::optional<AccessibleApplication> ofProcess(qint64 pid, std::chrono::milliseconds timeout);

    // The process's own element, whose children are its windows.
    const Element& application() const { return m_application; }

    // The first element, depth first, with this role name ("list item",
    // "list", "text", "push button", ...) and accessible name.
    std::optional<Element> find(const QString& roleName, const QString& name);

    int childCount(const Element& element);
    std::optional<Element> child(const Element& element, int index);
    QList<Element> children(const Element& element);
    std::optional<Element> parent(const Element& element);
    QString name(const Element& element);
    QString description(const Element& element);
    QString roleName(const Element& element);
    // The element's states, bit n for AT-SPI's state n (ATSPI_STATE_FOCUSED, ...).
    quint64 states(const Element& element);
    bool has(const Element& element, int state) { return states(element) & (quint64(1) << state); }
    // The elements related to this one by AT-SPI's relation `type`
    // (ATSPI_RELATION_LABELLED_BY, ...).
    QList<Element> related(const Element& element, uint type);
    // The names of the element's actions, and one of them done as a screen
    // reader does it; false when the element has no such action.
    QStringList actions(const Element& element);
    bool doAction(const Element& element, const QString& action);
    // AT-SPI's numbers of the states a test asks about.
    static constexpr int kEnabled = 8, kFocusable = 11, kFocused = 12, kSelected = 23, kShowing = 25;
    bool hasState(const Element& element, int state) { return has(element, state); }
    // The element that says it has the keyboard focus, as a screen reader
    // looks for it: in a window that says it is active, the deepest showing
    // element whose state is focused (a list's row rather than the list).
    // None when nothing shown is focused.
    std::optional<Element> focused();
    // "role: name", for messages.
    QString describe(const Element& element);
    // In screen coordinates; none when the element has no place (or is gone).
    std::optional<QRect> extents(const Element& element);
    // The text it holds, as a screen reader reads it (a field's content); none
    // when it has no text (or is gone).
    std::optional<QString> text(const Element& element);
    // Every element the search would visit, one line each ("role: name"),
    // indented by depth: what to look at when a search finds nothing.
    QStringList outline();

    static bool same(const Element& a, const Element& b) { return a.service == b.service && a.path == b.path; }

    // The program's answer to any call on an element, as a client of the bus
    // gets it: a reply, an error, or none (the call's own error) when the
    // program did not answer, or is gone.
    QDBusMessage ask(const Element& element, const QString& interface, const QString& method,
                     const QList<QVariant>& args = {});

private:
    AccessibleApplication(QDBusConnection bus, Element application);
    std::optional<QList<QVariant>> call(const Element& element, const QString& interface, const QString& method,
                                        const QList<QVariant>& args = {});

    QDBusConnection m_bus;
    Element m_application;
};

}  // namespace quilo::test
