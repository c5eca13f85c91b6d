#pragma once

#include "desktop/ai/OllamaPaneModel.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quilo::ui {

// The local Ollama engine: while shown it asks the server every two seconds
// whether it runs and which models it has, and shows one of four states
// (looking, not running with start or download, no models with the install
// command, models with a picker and the test). A new pane starts afresh.
// A picker row: "name — 8.2B  ·  4.9 GB"; the name alone when nothing is known.
QString ollamaModelLabel(const OllamaModel& model);

class OllamaPane : public QWidget {
    Q_OBJECT
public:
    OllamaPane(EngineTestState& testState, AISettings& settings, AIEngine& engine,
               OllamaRecoveryModel::Actions actions = OllamaRecoveryModel::defaultActions(), QWidget* parent = nullptr);
    ~OllamaPane() override;

    OllamaRecoveryModel& recovery() { return m_recovery; }
    OllamaPaneModel& model() { return m_model; }

Q_SIGNALS:
    // The pane shows another state (its controls were made anew).
    void stateShown();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    QWidget* buildNotRunning();
    QWidget* buildNoModels();
    QWidget* buildModels(const QList<OllamaModel>& models);
    QPushButton* makeRetry();
    void updateTestRow();
    void updateActivity();

    AISettings& m_settings;
    OllamaRecoveryModel m_recovery;
    OllamaPaneModel m_model;
    QVBoxLayout* m_stateLayout = nullptr;
    QWidget* m_state = nullptr;
    QList<OllamaModel> m_models;
};

}  // namespace quilo::ui
