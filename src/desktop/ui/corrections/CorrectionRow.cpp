/*
 * Builds one row of the list from a stored correction and refills it in place. The constructor
 * creates the widgets without content and leaves the filling to setRecord, so first display and
 * later refresh take the same path. A flip of the switch leaves as a signal with the record and
 * the wanted state; the row writes nothing to the store.
 */
#include "desktop/ui/corrections/CorrectionRow.h"

#include "desktop/ui/common/ListDetail.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quilo::ui {

CorrectionRow::CorrectionRow(const Correction& correction, QWidget* parent) : QWidget(parent), m_correction(correction)
{
    setObjectName(QStringLiteral("corrections.row"));
    m_name = makeElidedLabel({}, TextStyle::body);
    m_name->setObjectName(QStringLiteral("corrections.row.name"));
    // Names often share their start ("Translate into French", "… German"): cut in the middle.
    static_cast<ElidedLabel*>(m_name)->setElideMode(Qt::ElideMiddle);
    QFont nameFont = m_name->font();
    nameFont.setWeight(QFont::Medium);
    m_name->setFont(nameFont);
    m_prompt = makeElidedLabel({}, TextStyle::caption, ColorRole::tertiary);
    m_prompt->setObjectName(QStringLiteral("corrections.row.prompt"));
    // Ignored keeps a long prompt's size hint from widening the row.
    m_prompt->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_toggle = new SwitchButton;
    m_toggle->setObjectName(QStringLiteral("corrections.row.toggle"));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_name);
    texts->addWidget(m_prompt);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(10);
    layout->addLayout(texts, 1);
    layout->addWidget(m_toggle, 0, Qt::AlignVCenter);

    markListRow(this, m_name, m_prompt, m_toggle);

    // m_correction is read when the switch flips, so the signal carries the latest record, with
    // isEnabled still at its value before the flip.
    connect(m_toggle, &QAbstractButton::toggled, this, [this](bool on) { Q_EMIT enabledToggled(m_correction, on); });
    setRecord(correction);
}

void CorrectionRow::setRecord(const Correction& correction)
{
    m_correction = correction;
    m_name->setText(correction.name);
    QString firstLine = correction.prompt;
    // The whole prompt goes in with line breaks as spaces: "Fix\nShorten" reads "Fix Shorten".
    firstLine.replace(u'\n', u' ');
    m_prompt->setText(firstLine);
    // setChecked emits toggled when the state changes; unblocked, a mere refresh would go out as a
    // user's choice.
    const QSignalBlocker quiet(m_toggle);
    m_toggle->setChecked(correction.isEnabled);
    m_toggle->update();
    // Unselected; a list that shows the row selected paints it again.
    paintListRow(this, false);
}

}  // namespace quilo::ui
