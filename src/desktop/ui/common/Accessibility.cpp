#include "desktop/ui/common/Accessibility.h"

#include "platform/PlatformFactory.h"
#include "platform/window/WindowSystem.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <utility>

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

// The symbol of a message window: laid out as any part of it is, with
// nothing to say of its own.
QAccessibleInterface* messageWindowSymbol(const QString&, QObject* object)
{
    auto* label = qobject_cast<QLabel*>(object);
    if (!label || label->objectName() != u"qt_msgboxex_icon_label" || !qobject_cast<QMessageBox*>(label->parent()))
        return nullptr;
    return new QAccessibleWidget(label, QAccessible::Client);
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

constexpr const char* kChoice = "quilo.choice";
constexpr const char* kAlert = "quilo.alert";
constexpr const char* kFormDefault = "quilo.formDefault";

bool isChoice(const QObject* object) { return object->property(kChoice).toBool(); }

// A button's text as it is said: without the mark of its mnemonic.
QString withoutMnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&x" is said as x, "&&" as &.
        if (text.at(i) == u'&' && i + 1 < text.size()) ++i;
        out += text.at(i);
    }
    return out;
}

// One choice of a group of which exactly one is chosen, as a screen reader
// hears it: a radio button, checked while chosen; Toggle asks for it as a
// press does.
class ChoiceElement : public QAccessibleWidget {
public:
    explicit ChoiceElement(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return withoutMnemonic(button()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.checkable = true;
        st.checked = button()->isChecked();
        st.pressed = button()->isDown();
        return st;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled()) names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action != toggleAction()) return QAccessibleWidget::doAction(action);
        if (widget()->isEnabled()) button()->toggle();
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == toggleAction()) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* choiceElement(const QString&, QObject* object)
{
    if (!object || !isChoice(object)) return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(object);
    return button ? new ChoiceElement(button) : nullptr;
}

// A choice box as a screen reader on this desktop reads it: named by the
// choice it shows (as said, without the marks drawn in it), labelled by the
// label whose buddy it is, wherever that stands in the window, with its list
// of choices as its child.
class ChoiceBoxElement : public QAccessibleWidget {
public:
    explicit ChoiceBoxElement(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Value) {
            const int index = box()->currentIndex();
            QString said = index >= 0 ? box()->itemData(index, Qt::AccessibleTextRole).toString() : QString();
            if (said.isEmpty()) said = box()->currentText();
            if (!said.isEmpty()) return said;
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.hasPopup = true;
        st.expandable = true;
        st.expanded = box()->view()->isVisible();
        st.collapsed = !st.expanded;
        return st;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction()) return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        auto related = QAccessibleWidget::relations(match);
        if (!(match & QAccessible::Label)) return related;
        // Its label may stand apart from it, in a column of texts beside it.
        for (QLabel* label : box()->window()->findChildren<QLabel*>()) {
            if (label->buddy() != box()) continue;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label);
            const bool listed = std::any_of(related.cbegin(), related.cend(),
                                            [face](const auto& relation) { return relation.first == face; });
            if (face && !listed) related.append({face, QAccessible::Label});
        }
        return related;
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// The choices of one thing, one stop of the keyboard; see groupChoices().
class ChoiceGroup : public QObject {
public:
    ChoiceGroup(const QList<QAbstractButton*>& choices, QObject* parent) : QObject(parent)
    {
        for (QAbstractButton* choice : choices) {
            m_choices.append(choice);
            choice->installEventFilter(this);
            connect(choice, &QAbstractButton::toggled, this, &ChoiceGroup::placeStop);
        }
        placeStop();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange) placeStop();
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        const qsizetype at = indexOf(watched);
        if (at < 0) return false;
        qsizetype to = -1;
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up: to = nearest(at - 1, -1); break;
        case Qt::Key_Right:
        case Qt::Key_Down: to = nearest(at + 1, 1); break;
        case Qt::Key_Home: to = nearest(0, 1); break;
        case Qt::Key_End: to = nearest(m_choices.size() - 1, -1); break;
        default: return false;
        }
        // At an end the keys go nowhere, nor on to the window.
        if (to < 0 || to == at) return true;
        QAbstractButton* target = m_choices.at(to);
        target->setFocus(Qt::TabFocusReason);
        // Chosen as a click chooses it (the screen may make its choices anew).
        target->click();
        return true;
    }

private:
    qsizetype indexOf(const QObject* choice) const
    {
        for (qsizetype i = 0; i < m_choices.size(); ++i)
            if (m_choices.at(i) == choice) return i;
        return -1;
    }
    bool canChoose(qsizetype i) const
    {
        const QAbstractButton* choice = m_choices.value(i);
        return choice && choice->isEnabled();
    }
    // The first choice that can be chosen from `from` on, going `step` by step.
    qsizetype nearest(qsizetype from, int step) const
    {
        for (qsizetype i = from; i >= 0 && i < m_choices.size(); i += step)
            if (canChoose(i)) return i;
        return -1;
    }
    void placeStop()
    {
        qsizetype stop = -1;
        for (qsizetype i = 0; i < m_choices.size() && stop < 0; ++i)
            if (canChoose(i) && m_choices.at(i)->isChecked()) stop = i;
        if (stop < 0) stop = nearest(0, 1);
        for (qsizetype i = 0; i < m_choices.size(); ++i)
            if (QAbstractButton* choice = m_choices.at(i))
                choice->setFocusPolicy(i == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }

    QList<QPointer<QAbstractButton>> m_choices;
};

constexpr const char* kChoiceBox = "quilo.choiceBox";

QAccessibleInterface* choiceBoxElement(const QString&, QObject* object)
{
    auto* box = qobject_cast<QComboBox*>(object);
    return box && box->property(kChoiceBox).toBool() ? new ChoiceBoxElement(box) : nullptr;
}

// A message that answers the user, as a screen reader hears it: an alert
// whose name is the message.
class AlertElement : public QAccessibleWidget {
public:
    explicit AlertElement(QWidget* widget) : QAccessibleWidget(widget, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty()) return QAccessibleWidget::text(t);
        if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
        QStringList parts;
        for (QLabel* label : widget()->findChildren<QLabel*>())
            if (!label->text().isEmpty() && label->isVisibleTo(widget())) parts << label->text();
        return parts.join(QLatin1Char(' '));
    }
};

QAccessibleInterface* alertElement(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType() || !object->property(kAlert).toBool()) return nullptr;
    return new AlertElement(static_cast<QWidget*>(object));
}

// An element made for `object` before it was marked is handed out no more:
// the next look-up makes one of `Element`.
template <typename Element>
void forgetOtherElement(QObject* object)
{
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
        face && !dynamic_cast<Element*>(face))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
}

bool isReturn(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The default button of `form`, when it would take Return now.
QAbstractButton* readyDefaultOf(const QWidget* form)
{
    auto* button = qobject_cast<QAbstractButton*>(form->property(kFormDefault).value<QPointer<QWidget>>().data());
    return button && button->isEnabled() && button->isVisible() ? button : nullptr;
}

QAbstractButton* readyFormDefaultAround(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->property(kFormDefault).isValid()) return readyDefaultOf(w);
    return nullptr;
}

class ReturnPresses : public QObject {
public:
    explicit ReturnPresses(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!isReturn(event) || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && (qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)) && !isChoice(button)
            && button->hasFocus() && button->isEnabled() && button->isVisible()) {
            if (event->type() == QEvent::ShortcutOverride) {
                // The key is the focused button's: a window's shortcut on
                // Return (a wizard's Continue) stays out of it.
                event->accept();
                return true;
            }
            button->click();
            return true;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // In a form whose default would take it, the key is the form's.
            if (widget->hasFocus() && readyFormDefaultAround(widget)) {
                event->accept();
                return true;
            }
            return false;
        }
        // The key, left by the control with the focus, on its way up through the form.
        if (widget->property(kFormDefault).isValid()) {
            if (QAbstractButton* byDefault = readyDefaultOf(widget)) {
                byDefault->click();
                event->accept();
                return true;
            }
        }
        return false;
    }
};

// Installs `Factory` the first time one of its kind of element is asked for.
template <QAccessibleInterface* (*Factory)(const QString&, QObject*)>
void installFactoryOnce()
{
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    QAccessible::installFactory(Factory);
}

}  // namespace

void announceAsChoice(QAbstractButton* button)
{
    installFactoryOnce<&choiceElement>();
    button->setProperty(kChoice, true);
    // Never a dialog's default of its own, nor pressed by Return while it has the focus.
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
    forgetOtherElement<ChoiceElement>(button);
}

void announceAsAlert(QWidget* widget)
{
    installFactoryOnce<&alertElement>();
    widget->setProperty(kAlert, true);
    forgetOtherElement<AlertElement>(widget);
}

void alertChanged(QWidget* widget)
{
    if (!widget->isVisible()) return;  // read out as it is shown
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void alertAgain(QWidget* widget)
{
    if (!widget->isVisible()) return;  // read out as it is shown
    // A name that did not change is not read again: the alert says it is
    // shown, as it did when it appeared.
    QAccessibleEvent event(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

namespace {

// Whether `w` shows in `section` once the event loop has turned: a widget
// just laid out shows on the next turn, unless it or a widget around it
// was hidden on purpose.
bool showsIn(const QWidget* w, const QWidget* section)
{
    for (; w && w != section; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    return w == section;
}

// The controls of `section` the keyboard stops on, in the order of the keys.
QList<QWidget*> keyStops(QWidget* section)
{
    QList<QWidget*> stops;
    QWidget* w = section;
    // The focus chain runs through the window; the section's part of it, once round.
    for (int guard = 0; guard < 10000; ++guard) {
        w = w->nextInFocusChain();
        if (!w || w == section) break;
        if (section->isAncestorOf(w) && showsIn(w, section) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
            && !stops.contains(w))
            stops.append(w);
    }
    return stops;
}

// Shows `w` and the widgets between it and `section` now rather than on the
// next turn, so that it can take the focus.
void showNow(QWidget* w, const QWidget* section)
{
    QList<QWidget*> chain;
    for (; w && w != section; w = w->parentWidget()) chain.prepend(w);
    for (QWidget* part : chain)
        if (!part->isVisible()) part->show();
}

}  // namespace

void rebuildKeepingFocus(QWidget* section, const std::function<void()>& rebuild)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !section->isAncestorOf(focus)) {
        rebuild();
        return;
    }
    const QList<QWidget*> before = keyStops(section);
    const qsizetype place = std::max<qsizetype>(0, before.indexOf(focus));
    const QString name = focus->objectName();
    QPointer<QWidget> kept(focus);
    // Let go before the control is hidden, or the focus runs on to the next
    // control of the window, out of the section.
    focus->clearFocus();
    rebuild();
    const QList<QWidget*> after = keyStops(section);
    if (after.isEmpty()) {
        // Nothing left in it: the next control after it.
        for (QWidget* w = section->nextInFocusChain(); w && w != section; w = w->nextInFocusChain()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
        return;
    }
    QWidget* target = nullptr;
    if (kept && after.contains(kept.data())) target = kept;
    for (qsizetype i = 0; !target && !name.isEmpty() && i < after.size(); ++i)
        if (after.at(i)->objectName() == name) target = after.at(i);
    if (!target) {
        // The nearest: of the same part of the section ("<row>.download" and
        // "<row>.cancel" share their row), then the closest in the key order.
        const QStringList parts = name.split(QLatin1Char('.'));
        const auto shared = [&parts](const QWidget* w) {
            const QStringList its = w->objectName().split(QLatin1Char('.'));
            qsizetype n = 0;
            while (n < parts.size() && n < its.size() && !parts.at(n).isEmpty() && parts.at(n) == its.at(n)) ++n;
            return n;
        };
        const qsizetype from = std::min(place, after.size() - 1);
        for (qsizetype i = 0; i < after.size(); ++i) {
            if (!target || shared(after.at(i)) > shared(target)
                || (shared(after.at(i)) == shared(target)
                    && std::abs(i - from) < std::abs(after.indexOf(target) - from)))
                target = after.at(i);
        }
    }
    if (section->isVisible()) showNow(target, section);
    target->setFocus(Qt::OtherFocusReason);
}

void groupChoices(const QList<QAbstractButton*>& choices)
{
    if (choices.isEmpty()) return;
    // Lives as long as the first choice: a screen made anew makes a new group.
    new ChoiceGroup(choices, choices.first());
}

void labelChoiceBox(QLabel* label, QComboBox* box)
{
    installFactoryOnce<&choiceBoxElement>();
    label->setBuddy(box);
    box->setProperty(kChoiceBox, true);
    forgetOtherElement<ChoiceBoxElement>(box);
}

void setFormDefault(QWidget* form, QAbstractButton* button)
{
    returnPressesFocusedButtons();
    form->setProperty(kFormDefault, QVariant::fromValue(QPointer<QWidget>(button)));
}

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

void passOverMessageWindowSymbols()
{
    static bool installed = false;
    if (std::exchange(installed, true) || !qApp) return;
    QAccessible::installFactory(&messageWindowSymbol);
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
