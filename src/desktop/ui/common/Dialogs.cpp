#include "desktop/ui/common/Dialogs.h"

#include "desktop/text/Strings.h"
#include "platform/prefs/JsonFilePreferences.h"

#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace quilo::ui {

namespace {
QMessageBox* makeBox(QWidget* parent, const QString& objectName, QMessageBox::Icon icon, const QString& title,
                     const QString& message)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(icon);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    return box;
}
}  // namespace

QMessageBox* confirmDestructive(QWidget* parent, const QString& objectName, const AlertText& text,
                                std::function<void()> onConfirm)
{
    QMessageBox* box = makeBox(parent, objectName, QMessageBox::Warning, uiText(text.titleKey), uiText(text.messageKey));
    QPushButton* cancel = box->addButton(uiText(text.cancelKey), QMessageBox::RejectRole);
    cancel->setObjectName(QString::fromLatin1(kAlertCancelButton));
    QPushButton* confirm = box->addButton(uiText(text.confirmKey), QMessageBox::DestructiveRole);
    confirm->setObjectName(QString::fromLatin1(kAlertConfirmButton));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, confirm, onConfirm](QAbstractButton* button) {
        // The box closes itself; the action runs after, from the event loop.
        if (button == confirm && onConfirm) QMetaObject::invokeMethod(box->parent() ? box->parent() : qApp, onConfirm, Qt::QueuedConnection);
    });
    box->open();
    return box;
}

QMessageBox* showFailure(QWidget* parent, const QString& objectName, const char* titleKey, const QString& detail)
{
    QMessageBox* box = makeBox(parent, objectName, QMessageBox::Critical, uiText(titleKey), detail);
    QPushButton* ok = box->addButton(uiText("ok"), QMessageBox::AcceptRole);
    ok->setObjectName(QString::fromLatin1(kAlertOkButton));
    box->setDefaultButton(ok);
    box->open();
    return box;
}

QMessageBox* tellIfPreferencesWereReset(QWidget* parent, platform::JsonFilePreferences& preferences)
{
    const QString movedTo = preferences.takeMovedAside();
    if (movedTo.isEmpty()) return nullptr;
    QMessageBox* box = makeBox(parent, QStringLiteral("alert.preferencesReset"), QMessageBox::Warning,
                               uiText("preferences_reset_title"), uiText("preferences_reset_detail").arg(movedTo));
    QPushButton* ok = box->addButton(uiText("ok"), QMessageBox::AcceptRole);
    ok->setObjectName(QString::fromLatin1(kAlertOkButton));
    box->setDefaultButton(ok);
    box->open();
    return box;
}

QDialog* makeSheet(QWidget* parent, const QString& objectName)
{
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(objectName);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    return sheet;
}

void showPopover(QWidget* content, QWidget* anchor)
{
    content->setParent(anchor, Qt::Popup);
    content->setAttribute(Qt::WA_DeleteOnClose);
    content->adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - content->width())));
        if (at.y() + content->height() > area.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - content->height() - 4);  // above when no room below
    }
    content->move(at);
    content->show();
}

}  // namespace quilo::ui
