#pragma once

#include "desktop/model/Correction.h"
#include "desktop/ui/common/Editing.h"

#include <QWidget>

class QLabel;

namespace quilo::ui {

// One line of the corrections list: the name over the prompt's first line,
// and a switch that turns the correction on or off.
class CorrectionRow : public QWidget {
    Q_OBJECT
public:
    explicit CorrectionRow(const Correction& correction, QWidget* parent = nullptr);

    const Correction& correction() const { return m_correction; }
    // Shows the correction as stored now (without announcing a toggle).
    void setRecord(const Correction& correction);
    SwitchButton* toggle() const { return m_toggle; }
    QLabel* nameLabel() const { return m_name; }

Q_SIGNALS:
    void enabledToggled(const quilo::Correction& correction, bool enabled);

private:
    Correction m_correction;
    QLabel* m_name = nullptr;
    QLabel* m_prompt = nullptr;
    SwitchButton* m_toggle = nullptr;
};

}  // namespace quilo::ui
