#pragma once

#include "desktop/ai/CloudProviderPaneModel.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quilo::ui {

class ConnectionTestPill;
class MessageLabel;

// The form of one cloud vendor: picker, tagline, one input per field (secret
// fields masked), the test row and the keyring note. Edits are stored as they
// are typed (see CloudProviderPaneModel); the vendor becomes the active engine
// only after a test from here answers `ok`.
class CloudProviderPane : public QWidget {
    Q_OBJECT
public:
    CloudProviderPane(LLMVendor vendor, EngineTestState& testState, AISettings& settings, AIEngine& engine,
                      QWidget* parent = nullptr);

    CloudProviderPaneModel& model() { return m_model; }

Q_SIGNALS:
    void vendorChanged(LLMVendor vendor);

private:
    void buildFields();
    void fillValues();
    void updateLabels();
    void updateTestRow();

    AISettings& m_settings;
    AIEngine& m_engine;
    CloudProviderPaneModel m_model;
    QComboBox* m_picker = nullptr;
    QLabel* m_tagline = nullptr;
    QLabel* m_defaultModel = nullptr;
    QWidget* m_fields = nullptr;
    QVBoxLayout* m_fieldsLayout = nullptr;
    MessageLabel* m_keyringProblem = nullptr;
    QWidget* m_inUse = nullptr;
    QPushButton* m_testAndUse = nullptr;
    QPushButton* m_testAgain = nullptr;
    ConnectionTestPill* m_pill = nullptr;
    QWidget* m_spinner = nullptr;
};

}  // namespace quilo::ui
