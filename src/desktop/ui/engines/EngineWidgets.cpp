/*
 * Builds the small widgets that the engine panes have in common and looks after the keyboard focus
 * in their test rows. The builders return widgets without a parent, which the caller places in a
 * layout, and most take the object name by which a pane later finds the widget again.
 */
#include "desktop/ui/engines/EngineWidgets.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/setup/SetupCards.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

namespace quilo::ui {

QLabel* makeFieldLabel(const QString& text) { return new OnboardingFieldLabel(text); }

QWidget* makeNoteRow(const QString& text, bool warning, const QString& objectName)
{
    // The cast gives both branches of the conditional one type, as the two row classes are
    // unrelated to each other in it.
    QWidget* row = warning ? static_cast<QWidget*>(new OnboardingWarningRow(text)) : new OnboardingInfoRow(text);
    row->setObjectName(objectName);
    return row;
}

QWidget* makeBullet(const QString& text, const QString& objectName)
{
    auto* bullet = new OnboardingBullet(text, true);
    bullet->setObjectName(objectName);
    return bullet;
}

QWidget* makeInUseLabel(const QString& objectName)
{
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* icon = new Decoration;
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
    // An empty range makes the bar show endless motion instead of a percentage.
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

TestRowFocus::TestRowFocus(QWidget* pane, QList<QWidget*> buttons) : m_pane(pane)
{
    // Kept as guarded pointers, which turn null if a button is deleted before the destructor runs.
    // A null entry is fine too.
    for (QWidget* button : buttons) m_buttons.append(button);
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !pane) return;
    // Focus on the pane itself counts as held. A test that starts turns both buttons off and
    // leaves the focus on the pane; when it ends, this lets the next guard give it back to a
    // button.
    m_held =
        focused == pane || std::any_of(buttons.begin(), buttons.end(), [focused](QWidget* b) { return b == focused; });
    // The pane takes no keys of its own: holding the focus there is harmless.
    if (m_held && focused != pane) pane->setFocus(Qt::OtherFocusReason);
}

TestRowFocus::~TestRowFocus()
{
    if (!m_held || !m_pane) return;
    for (const QPointer<QWidget>& button : m_buttons) {
        // Visibility is asked relative to the pane, so the choice is right even while the pane
        // itself isn't on screen.
        if (button && button->isVisibleTo(m_pane) && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    m_pane->setFocus(Qt::OtherFocusReason);
}

}  // namespace quilo::ui
