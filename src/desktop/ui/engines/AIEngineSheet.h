#pragma once

#include "desktop/ai/EngineTestState.h"
#include "desktop/ui/engines/EngineContext.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QScrollArea;

namespace quilo::ui {
class MessageLabel;
class OnboardingTabBarBase;
}  // namespace quilo::ui

namespace quilo::ui {

// The modal sheet in which the user chooses the polishing engine: tabs for the
// on-device model, cloud vendors and Ollama, the pane of the chosen tab, and
// at its foot which engine is active now. It stores nothing itself; the panes
// do, through the shared settings. Deleted when closed.
class AIEngineSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize kSize{600, 560};

    explicit AIEngineSheet(EngineContext context, QWidget* parent = nullptr);

    LLMVendor::Pane pane() const { return m_pane; }
    void setPane(LLMVendor::Pane pane);
    LLMVendor cloudVendor() const { return m_cloudVendor; }
    EngineTestState& testState() { return m_testState; }
    QWidget* currentPane() const { return m_current; }

    void refreshAppleAvailability();
    void applySavedSelection();

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void showPane();
    void updateFooter();
    void keepReadingOrder();

    EngineContext m_context;
    LLMVendor::Pane m_pane = LLMVendor::Pane::onDevice;
    LLMVendor m_cloudVendor = LLMVendor::anthropic;
    EngineTestState m_testState;
    std::optional<AppleIntelligenceAdapter::Unavailability> m_appleUnavailability;
    OnboardingTabBarBase* m_tabs = nullptr;
    MessageLabel* m_tabReason = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_current = nullptr;
    QLabel* m_statusIcon = nullptr;
    MessageLabel* m_statusText = nullptr;
    QPushButton* m_done = nullptr;
};

}  // namespace quilo::ui
