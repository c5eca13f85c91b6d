#include "desktop/app/AppWindow.h"

#include "desktop/text/Strings.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace quilo {

AppWindow::AppWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(uiText("window_title"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The content's minimum size is the window's; there is no maximum.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(kDefaultSize);
}

void AppWindow::setContent(QWidget* content)
{
    if (m_content) m_content->deleteLater();
    m_content = content;
    if (content) layout()->addWidget(content);
}

void AppWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_placed) {
        m_placed = true;
        if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = geometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    if (event->spontaneous()) return;  // un-minimising is no new appearance
    QTimer::singleShot(0, this, [this] { Q_EMIT contentAppeared(); });
}

void AppWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window; the program lives on in the tray unless
    // the delegate decides that this close ends it.
    event->accept();
    if (onClose) onClose();
}

}  // namespace quilo
