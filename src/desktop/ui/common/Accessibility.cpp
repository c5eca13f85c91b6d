#include "desktop/ui/common/Accessibility.h"

#include "platform/PlatformFactory.h"
#include "platform/window/WindowSystem.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace quilo::ui {

namespace {

// The program's root element. The toolkit's own leaves popup windows out of
// the tree; this one lists every shown window, popups included.
class ApplicationElement : public QAccessibleObject {
public:
    ApplicationElement() : QAccessibleObject(qApp) {}

    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    int childCount() const override { return int(windows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(windows().indexOf(child->object())) : -1;
    }
    QAccessibleInterface* child(int index) const override
    {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        QWindow* focused = QGuiApplication::focusWindow();
        return focused ? focused->accessibleRoot() : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return QGuiApplication::applicationName();
        case QAccessible::Description: return QGuiApplication::applicationFilePath();
        default: return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }

private:
    // The windows' root objects: every window but the desktop's, and a popup
    // only while it is shown (a menu is a hidden window between showings).
    static QObjectList windows()
    {
        QObjectList list;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->type() == Qt::Desktop || (w->type() == Qt::Popup && !w->isVisible())) continue;
            if (QAccessibleInterface* root = w->accessibleRoot(); root && root->object()) list.append(root->object());
        }
        return list;
    }
};

QAccessibleInterface* applicationElement(const QString&, QObject* object)
{
    return object && object == qApp ? new ApplicationElement : nullptr;
}

// Watches every dialog of the program: where the focus was when it came, and
// the focus put back there once it has gone.
class DialogFocusReturn : public QObject {
public:
    explicit DialogFocusReturn(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow() || !dialog->parentWidget()) return false;
        if (event->type() == QEvent::Show) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus->window() != dialog) dialog->setProperty(kOpener, QVariant::fromValue(QPointer(focus)));
            return false;
        }
        const auto opener = dialog->property(kOpener).value<QPointer<QWidget>>();
        QPointer<QWidget> owner = dialog->parentWidget()->window();
        // Once the dialog's own closing has run its course.
        QTimer::singleShot(0, owner, [owner, opener] {
            if (!owner || !owner->isVisible()) return;
            // Another dialog over the window keeps the focus.
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != owner) return;
            if (opener && opener->window() == owner && opener->isVisible() && opener->isEnabled()
                && opener->focusPolicy() != Qt::NoFocus)
                opener->setFocus(Qt::OtherFocusReason);
            if (QApplication::activeWindow() != owner) {
                owner->activateWindow();
                platform::PlatformFactory::windowSystem().focusWindow(owner->winId());
            }
        });
        return false;
    }

private:
    static constexpr const char* kOpener = "quilo.dialogOpener";
};

constexpr const char* kPressedByReturn = "quilo.pressedByReturn";

class ReturnPresses : public QObject {
public:
    explicit ReturnPresses(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button
            || (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button)
                && !button->property(kPressedByReturn).toBool()))
            return false;
        if (!button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // The key is the focused button's: a window's shortcut on Return
            // (a wizard's Continue) stays out of it.
            event->accept();
            return true;
        }
        button->click();
        return true;
    }
};

}  // namespace

void pressedByReturn(QAbstractButton* button) { button->setProperty(kPressedByReturn, true); }

void returnPressesFocusedButtons()
{
    static QPointer<ReturnPresses> watcher;
    if (watcher || !qApp) return;
    watcher = new ReturnPresses(qApp);
    qApp->installEventFilter(watcher);
}

void returnFocusAfterDialogs()
{
    static QPointer<DialogFocusReturn> watcher;
    if (watcher || !qApp) return;
    watcher = new DialogFocusReturn(qApp);
    qApp->installEventFilter(watcher);
}

void listPopupsInAccessibilityTree()
{
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    QAccessible::installFactory(&applicationElement);
    // A root made before this keeps being handed out: it goes, and the next
    // look-up makes ours.
    if (QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
        root && !dynamic_cast<ApplicationElement*>(root))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(root));
}

}  // namespace quilo::ui
