/*
 * Draws the selectable card and gives the onboarding steps helpers for labels, headers, focus and
 * layouts. The card keeps no selection of its own: painting reads the button's checked state,
 * which setSelected sets. The focus helper climbs from a step to the OnboardingView around it and
 * leaves the choice of control to that view.
 */
#include "desktop/ui/onboarding/OnboardingParts.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/onboarding/OnboardingView.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>

namespace quilo::ui {

SelectableCard::SelectableCard(const QString& objectName, QWidget* parent) : ChoiceButton<QPushButton>(parent)
{
    setObjectName(objectName);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void SelectableCard::setSelected(bool selected)
{
    setChoice(selected);
    update();
}

void SelectableCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 so that the 2-wide focus ring, centred on this edge, reaches the widget's border
    // without being clipped.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool selected = isChecked();
    p.setBrush(selected ? roleColor(ColorRole::accent, 0.07) : roleColor(ColorRole::primary, 0.04));
    p.setPen(QPen(selected ? inkColor(ColorRole::accent) : roleColor(ColorRole::primary, 0.07), selected ? 1.5 : 1));
    p.drawRoundedRect(r, 12, 12);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(focusRingColor(), 2));
        p.drawRoundedRect(r, 12, 12);
    }
}

QLabel* makeGrantedLabel(const QString& objectName, QWidget* parent)
{
    QLabel* label = makeLabel(QStringLiteral("✓ ") + uiText("onboarding_permission_granted"), TextStyle::body,
                              ColorRole::green, parent);
    label->setObjectName(objectName);
    // The mark is drawn, not said.
    label->setAccessibleName(uiText("onboarding_permission_granted"));
    label->setFont(systemFont(13, QFont::Medium));
    return label;
}

void restartFocus(QWidget* step, QWidget* screen)
{
    QWidget* focus = QApplication::focusWidget();
    // Focus held by a widget outside the step is left alone; with no focus at all, the step still
    // takes it.
    if (focus && focus != step && !step->isAncestorOf(focus)) return;
    for (QWidget* up = step->parentWidget(); up; up = up->parentWidget())
        if (auto* view = qobject_cast<OnboardingView*>(up)) return view->focusFirstStopIn(screen);
    // Reached only when no OnboardingView is among the ancestors.
    step->setFocus(Qt::OtherFocusReason);
}

void setHeaderSubtitle(QWidget* header, const QString& text)
{
    // A header without such a label is left unchanged.
    if (auto* subtitle = header->findChild<QLabel*>(QStringLiteral("setup.header.subtitle"))) subtitle->setText(text);
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // A nested layout is emptied before it is deleted, since deleting a layout does not delete
        // the widgets it manages.
        if (QLayout* child = item->layout()) clearLayout(child);
        delete item;
    }
}

}  // namespace quilo::ui
