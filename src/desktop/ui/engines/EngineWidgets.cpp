#include "desktop/ui/engines/EngineWidgets.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace quilo::ui {

QLabel* makeFieldLabel(const QString& text)
{
    QLabel* label = makeLabel(text, TextStyle::callout, ColorRole::secondary);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

QWidget* makeNoteRow(const QString& text, bool warning, const QString& objectName)
{
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* icon = new QLabel;
    const QString symbol = warning ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle.fill");
    icon->setPixmap(shippedIcon(symbol, warning ? ColorRole::orange : ColorRole::blue).pixmap(14, 14));
    QLabel* label = makeLabel(text, TextStyle::body, ColorRole::secondary);
    label->setObjectName(objectName + QStringLiteral(".text"));
    label->setWordWrap(true);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

QWidget* makeBullet(const QString& text, const QString& objectName)
{
    auto* row = new QWidget;
    row->setObjectName(objectName);
    QLabel* dot = makeLabel(QStringLiteral("\u2022"), TextStyle::body, ColorRole::secondary);
    QLabel* label = makeLabel(text, TextStyle::callout, ColorRole::secondary);
    QFont font = label->font();
    font.setItalic(true);
    label->setFont(font);
    label->setWordWrap(true);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(dot, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

QWidget* makeInUseLabel(const QString& objectName)
{
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* icon = new QLabel;
    icon->setPixmap(shippedIcon(QStringLiteral("checkmark.circle.fill"), ColorRole::green).pixmap(14, 14));
    QLabel* label = makeTextLabel("ai_in_use", TextStyle::body, ColorRole::green);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(icon);
    layout->addWidget(label);
    return row;
}

QProgressBar* makeSpinner(const QString& objectName)
{
    auto* bar = new QProgressBar;
    bar->setObjectName(objectName);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 10);
    return bar;
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace quilo::ui
