#pragma once

#include "support/ScreenReader.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace quilo::test {

// The accessibility tree as a screen reader browses it: from the program's
// root (its windows, and a popup while it is open) down through every
// element's children. Widgets the reader cannot reach this way it cannot
// browse either, whatever the focus events say.
class AccessibleTree {
public:
    // The whole tree of the program.
    AccessibleTree() : AccessibleTree(QAccessible::queryAccessibleInterface(qApp)) {}
    explicit AccessibleTree(QAccessibleInterface* root)
    {
        // Bounded: a window of a few hundred widgets has a few thousand elements.
        QList<QAccessibleInterface*> stack{root};
        while (!stack.isEmpty() && m_elements.size() < 20000) {
            QAccessibleInterface* face = stack.takeLast();
            if (!face || !face->isValid()) continue;
            m_elements << face;
            for (int i = face->childCount() - 1; i >= 0; --i) stack << face->child(i);
        }
    }

    const QList<QAccessibleInterface*>& elements() const { return m_elements; }

    bool contains(QObject* object) const
    {
        return std::any_of(m_elements.cbegin(), m_elements.cend(),
                           [object](QAccessibleInterface* face) { return face->object() == object; });
    }

    // The elements of `window` a user meets: shown, and either able to take
    // the focus or acted on like a button.
    QList<QAccessibleInterface*> controlsOf(QWidget* window) const
    {
        QList<QAccessibleInterface*> out;
        for (QAccessibleInterface* face : m_elements) {
            auto* widget = qobject_cast<QWidget*>(face->object());
            if (!widget || widget->window() != window || !widget->isVisible()) continue;
            const QAccessible::State state = face->state();
            if (state.invisible) continue;
            const QAccessible::Role role = face->role();
            const bool acted = role == QAccessible::Button || role == QAccessible::CheckBox
                || role == QAccessible::RadioButton || role == QAccessible::EditableText
                || role == QAccessible::ComboBox || role == QAccessible::Link;
            if (state.focusable || acted) out << face;
        }
        return out;
    }

    // How a test names an element in its messages.
    static QString describe(QAccessibleInterface* face)
    {
        return face && face->object() ? describe(face->object()) : QStringLiteral("<element>");
    }
    // A widget or another object: its object name (or class), and a button's text.
    static QString describe(QObject* object)
    {
        if (!object) return QStringLiteral("<nothing>");
        QString name = object->objectName();
        if (name.isEmpty()) name = QString::fromLatin1(object->metaObject()->className());
        if (auto* button = qobject_cast<QAbstractButton*>(object); button && !button->text().isEmpty())
            name += QStringLiteral(" \"%1\"").arg(button->text());
        return name;
    }

    // The elements of `window` that tell a screen reader they have the
    // keyboard focus (a list's row with its list).
    QList<QAccessibleInterface*> focusedIn(QWidget* window) const
    {
        QList<QAccessibleInterface*> out;
        for (QAccessibleInterface* face : m_elements) {
            QWidget* widget = widgetOf(face);
            if (widget && widget->window() == window && face->state().focused) out << face;
        }
        return out;
    }
    // The widget an element shows: its own, or for a part of one (a list's
    // row), the widget it is part of.
    static QWidget* widgetOf(QAccessibleInterface* face)
    {
        for (int depth = 0; face && depth < 64; face = face->parent(), ++depth)
            if (auto* widget = qobject_cast<QWidget*>(face->object())) return widget;
        return nullptr;
    }

private:
    QList<QAccessibleInterface*> m_elements;
};

// What the program tells screen readers while this lives: the elements it
// says took the focus, and the windows it says took or gave up the keyboard,
// in order, as it hands them to the accessibility bus. The session says that
// a screen reader runs (the program tells nothing otherwise): check listening().
class AccessibleAnnouncements {
public:
    struct Focus {
        QString name;
        QAccessible::Role role;
    };

    AccessibleAnnouncements() : m_listening(screenReaderHearsThisProcess())
    {
        focuses().clear();
        activations().clear();
        m_previous = QAccessible::installUpdateHandler(&record);
    }
    ~AccessibleAnnouncements() { QAccessible::installUpdateHandler(m_previous); }
    bool listening() const { return m_listening; }
    AccessibleAnnouncements(const AccessibleAnnouncements&) = delete;
    AccessibleAnnouncements& operator=(const AccessibleAnnouncements&) = delete;

    // The names of the elements that took the focus.
    static QStringList focusNames()
    {
        QStringList out;
        for (const Focus& f : focuses()) out << f.name;
        return out;
    }
    static QList<Focus>& focuses()
    {
        static QList<Focus> list;
        return list;
    }
    // A window that took (true) or gave up (false) the keyboard.
    static QList<std::pair<QObject*, bool>>& activations()
    {
        static QList<std::pair<QObject*, bool>> list;
        return list;
    }

private:
    static void record(QAccessibleEvent* event)
    {
        QAccessibleInterface* face = event->accessibleInterface();
        if (!face) return;
        if (event->type() == QAccessible::Focus) focuses().append({face->text(QAccessible::Name), face->role()});
        if (event->type() == QAccessible::StateChanged
            && static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().active)
            activations().append({event->object(), face->state().active});
    }

    bool m_listening;
    QAccessible::UpdateHandler m_previous = nullptr;
};

// The messages the program tells screen readers while this lives: the name
// of each alert as it is shown, or renamed while shown, as the program hands
// it to the accessibility bus (where a screen reader reads it out). The
// session says that a screen reader runs: check listening().
class AccessibleAlerts {
public:
    AccessibleAlerts() : m_listening(screenReaderHearsThisProcess())
    {
        told().clear();
        m_previous = QAccessible::installUpdateHandler(&record);
    }
    ~AccessibleAlerts() { QAccessible::installUpdateHandler(m_previous); }
    AccessibleAlerts(const AccessibleAlerts&) = delete;
    AccessibleAlerts& operator=(const AccessibleAlerts&) = delete;
    bool listening() const { return m_listening; }

    static QStringList& told()
    {
        static QStringList list;
        return list;
    }
    // Whether an alert told `text` (in its name) so far.
    static bool said(const QString& text)
    {
        return std::any_of(told().cbegin(), told().cend(), [&](const QString& name) { return name.contains(text); });
    }

private:
    static void record(QAccessibleEvent* event)
    {
        if (event->type() != QAccessible::ObjectShow && event->type() != QAccessible::NameChanged) return;
        QAccessibleInterface* face = event->accessibleInterface();
        if (!face || face->role() != QAccessible::AlertMessage) return;
        auto* widget = qobject_cast<QWidget*>(face->object());
        if (event->type() == QAccessible::NameChanged && !(widget && widget->isVisible())) return;
        told().append(face->text(QAccessible::Name));
    }

    bool m_listening;
    QAccessible::UpdateHandler m_previous = nullptr;
};

}  // namespace quilo::test
