#include "desktop/ui/common/Widgets.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"

#include <QPainter>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>

namespace quilo::ui {

QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, roleColor(ColorRole::separator, palette));
    line->setPalette(palette);
    if (orientation == Qt::Horizontal) line->setFixedHeight(1);
    else line->setFixedWidth(1);
    return line;
}

QLabel* makePlaceholder(const char* key, QWidget* parent)
{
    QLabel* label = makeTextLabel(key, TextStyle::title, ColorRole::tertiary, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return label;
}

QPushButton* makeButton(const char* key, const QString& icon, ButtonStyle style, const QString& objectName,
                        QWidget* parent, bool small)
{
    auto* button = new QPushButton(uiText(key), parent);
    button->setObjectName(objectName);
    button->setFont(textFont(small ? TextStyle::callout : TextStyle::body));
    button->setCursor(Qt::PointingHandCursor);
    std::optional<ColorRole> tint;
    switch (style) {
    case ButtonStyle::bordered: break;
    case ButtonStyle::plain: button->setFlat(true); break;
    case ButtonStyle::destructive:
        tint = ColorRole::red;
        setTextColorRole(button, ColorRole::red);
        break;
    case ButtonStyle::prominent: {
        const QColor accent = roleColor(ColorRole::accent);
        const QColor text = QGuiApplication::palette().color(QPalette::HighlightedText);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 5px; padding: %4; }"
            "QPushButton:hover { background: %5; }"
            "QPushButton:pressed { background: %3; }"
            "QPushButton:disabled { background: %6; color: %7; border-color: %6; }")
                                  .arg(accent.name(), text.name(), accent.darker(120).name(),
                                       small ? QStringLiteral("3px 10px") : QStringLiteral("5px 14px"),
                                       accent.lighter(108).name(), roleColor(ColorRole::separator).name(QColor::HexArgb),
                                       roleColor(ColorRole::tertiary).name(QColor::HexArgb)));
        break;
    }
    }
    if (!icon.isEmpty()) {
        if (style == ButtonStyle::prominent) {
            // Icon in the button's text colour on the accent fill.
            QPixmap pm = shippedIcon(icon).pixmap(QSize(16, 16));
            QImage image = pm.toImage();
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), QGuiApplication::palette().color(QPalette::HighlightedText));
            p.end();
            button->setIcon(QIcon(QPixmap::fromImage(image)));
        } else {
            button->setIcon(shippedIcon(icon, tint));
        }
        button->setIconSize(small ? QSize(14, 14) : QSize(16, 16));
    }
    return button;
}

DataTextView::DataTextView(const QString& text, bool fitContent, QWidget* parent)
    : QTextEdit(parent), m_fitContent(fitContent)
{
    setAcceptRichText(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(textFont(TextStyle::body));
    setFrameShape(QFrame::NoFrame);
    setPlainText(text);
    if (m_fitContent) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitHeight(); });
    } else {
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

QSize DataTextView::sizeHint() const
{
    if (!m_fitContent) return QTextEdit::sizeHint();
    return {QTextEdit::sizeHint().width(), int(document()->size().height()) + frameWidth() * 2};
}

QSize DataTextView::minimumSizeHint() const
{
    if (!m_fitContent) return QTextEdit::minimumSizeHint();
    return {60, sizeHint().height()};
}

void DataTextView::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    if (m_fitContent) fitHeight();
}

void DataTextView::fitHeight()
{
    document()->setTextWidth(viewport()->width());
    const int height = int(std::ceil(document()->size().height())) + frameWidth() * 2;
    if (height != this->height()) setFixedHeight(height);
}

void copyPlainText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

}  // namespace quilo::ui
