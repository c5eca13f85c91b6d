#pragma once

#include "desktop/model/TranscriptionSectionModel.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace quilo::ui {

// The settings page's transcription section: the engine picker and, under
// Whisper, every model of the catalogue with download (progress, cancel),
// use and delete, and the space the installed models take. Leaving the
// section cancels its download.
class TranscriptionSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptionSettingsSection(QWidget* parent = nullptr);
    explicit TranscriptionSettingsSection(EngineSettings& engineSettings, QWidget* parent = nullptr);

    TranscriptionSectionModel& model() { return m_model; }

private:
    void rebuild();
    void rebuildRows(bool whisper, const EngineSettings& settings);
    QWidget* buildModelRow(const TranscriptionSectionModel::Row& row);
    void confirmDelete(const WhisperVariant& variant);
    void showLoadingNotice();

    TranscriptionSectionModel m_model;
    QComboBox* m_engine = nullptr;
    QLabel* m_unavailable = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};

}  // namespace quilo::ui
