/*
 * Builds the parts of a titled settings card: the section with its bordered frame of rows, the
 * tinted icon tile and the indented divider. No state is kept between calls. The builders return
 * widgets without a parent, so the caller has to put them in a layout or delete them.
 */
#include "desktop/ui/engines/SectionCard.h"

#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quilo::ui {

QWidget* makeSectionCard(const char* titleKey, const QList<QWidget*>& rows)
{
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* title = makeTextLabel(titleKey, TextStyle::headline, ColorRole::secondary);
    layout->addWidget(title);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("sectionCard"));
    // The selector names this one frame; a plain QFrame rule would also draw the border round
    // labels inside the rows.
    card->setStyleSheet(QStringLiteral("QFrame#sectionCard { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(roleColor(ColorRole::controlBackground).name(QColor::HexArgb),
                                 roleColor(ColorRole::separator).name(QColor::HexArgb)));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 4, 12, 4);
    cardLayout->setSpacing(0);
    // Rows are stacked as given, without spacing; separators come in as rows of their own.
    for (QWidget* row : rows) cardLayout->addWidget(row);
    layout->addWidget(card);
    return section;
}

QLabel* makeSectionIcon(const QString& symbol, ColorRole color)
{
    auto* icon = new QLabel;
    icon->setFixedSize(26, 26);
    icon->setAlignment(Qt::AlignCenter);
    setSectionIcon(icon, symbol, color);
    return icon;
}

void setSectionIcon(QLabel* icon, const QString& symbol, ColorRole color)
{
    // Also works on an icon already shown: pixmap, property and tile colour change together.
    icon->setPixmap(shippedIcon(symbol, color).pixmap(16, 16));
    icon->setProperty("symbol", symbol);
    icon->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; }").arg(roleColor(color, 0.15).name(QColor::HexArgb)));
}

QWidget* makeIndentedDivider()
{
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(44, 0, 0, 0);
    layout->addWidget(makeDivider());
    return holder;
}

}  // namespace quilo::ui
