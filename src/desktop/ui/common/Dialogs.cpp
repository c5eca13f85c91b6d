#include "desktop/ui/common/Dialogs.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Palette.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QTextDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QWidget>

namespace quilo::ui {

namespace {
// Every label of the box: its text, its informative text (a label made only
// when that text is first set) and whatever the style adds.
void makeLabelsPlain(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

QMessageBox* makeBox(QWidget* parent, const QString& objectName, QMessageBox::Icon icon, const QString& title,
                     const QString& message)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(title);
    setPlainInformativeText(box, message);
    return box;
}
}  // namespace

void setPlainInformativeText(QMessageBox* box, const QString& text)
{
    box->setInformativeText(text);
    makeLabelsPlain(box);
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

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

QMessageBox* tellIfPreferencesWereReset(QWidget* parent, const QString& movedTo)
{
    if (movedTo.isEmpty()) return nullptr;
    QMessageBox* box = makeBox(parent, QStringLiteral("alert.preferencesReset"), QMessageBox::Warning,
                               uiText("preferences_reset_title"), uiText("preferences_reset_detail").arg(movedTo));
    QPushButton* ok = box->addButton(uiText("ok"), QMessageBox::AcceptRole);
    ok->setObjectName(QString::fromLatin1(kAlertOkButton));
    box->setDefaultButton(ok);
    box->open();
    return box;
}

void showStoreCannotOpen(const QString& title, const QString& problem, const QString& detail)
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("alert.storeCannotOpen"));
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(title);
    box.setText(problem);
    setPlainInformativeText(&box, detail);
    // The path and the store's message are long words: let them wrap rather than widen the box.
    for (QLabel* label : box.findChildren<QLabel*>()) label->setWordWrap(true);
    QPushButton* quit = box.addButton(uiText("quit"), QMessageBox::AcceptRole);
    quit->setObjectName(QString::fromLatin1(kAlertOkButton));
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
}

QDialog* makeSheet(QWidget* parent, const QString& objectName)
{
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(objectName);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    return sheet;
}

namespace {
// The popover's outline, drawn over its content and following its size: a
// popup window has no frame of its own to set it off from the window below.
class PopoverBorder : public QWidget {
public:
    explicit PopoverBorder(QWidget* popover) : QWidget(popover)
    {
        setObjectName(QStringLiteral("popoverBorder"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        popover->installEventFilter(this);
        setGeometry(popover->rect());
        raise();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor line = roleColor(ColorRole::primary, 0.28);
        p.setPen(QPen(line, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};
}  // namespace

void showPopover(QWidget* content, QWidget* anchor)
{
    content->setParent(anchor, Qt::Popup);
    content->setAttribute(Qt::WA_DeleteOnClose);
    new PopoverBorder(content);
    content->adjustSize();
    // Wrapped texts need the height for the width the popover really has.
    if (QLayout* layout = content->layout(); layout && layout->hasHeightForWidth())
        content->resize(content->width(), std::max(content->height(), layout->totalHeightForWidth(content->width())));
    // Centred under its button.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - content->width() / 2, anchor->height() + 4));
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
