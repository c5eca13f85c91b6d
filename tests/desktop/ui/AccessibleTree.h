#pragma once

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

private:
    QList<QAccessibleInterface*> m_elements;
};

}  // namespace quilo::test
