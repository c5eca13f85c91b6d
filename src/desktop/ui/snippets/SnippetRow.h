#pragma once

#include "desktop/model/Snippet.h"
#include "desktop/ui/common/Editing.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace quilo::ui {

// One line of the snippets list: the trigger over the expansion's first line,
// and a switch that turns the snippet on or off.
class SnippetRow : public QWidget {
    Q_OBJECT
public:
    explicit SnippetRow(const Snippet& snippet, QWidget* parent = nullptr);

    const Snippet& snippet() const { return m_snippet; }
    // Shows the snippet as stored now (without announcing a toggle).
    void setSnippet(const Snippet& snippet);
    void setRecord(const Snippet& snippet) { setSnippet(snippet); }
    SwitchButton* toggle() const { return m_toggle; }
    QLabel* triggerLabel() const { return m_trigger; }

Q_SIGNALS:
    // The user flipped the switch.
    void enabledToggled(const quilo::Snippet& snippet, bool enabled);

private:
    Snippet m_snippet;
    QLabel* m_trigger = nullptr;
    QLabel* m_expansion = nullptr;
    SwitchButton* m_toggle = nullptr;
};

}  // namespace quilo::ui
