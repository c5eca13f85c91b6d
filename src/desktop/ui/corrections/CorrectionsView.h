#pragma once

#include "desktop/model/Correction.h"
#include "desktop/model/LiveQuery.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/ListDetail.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;

namespace quilo {
class AIEngine;
}

namespace quilo::ui {

class CorrectionEditorSheet;
class DataTextView;

// The detail pane of one correction: its name, Edit and Delete, the prompt,
// and when it was created and last edited.
class CorrectionDetailView : public QWidget {
    Q_OBJECT
public:
    CorrectionDetailView(ModelContext& context, const Correction& correction, std::function<void()> onDelete,
                         QWidget* parent = nullptr);

    const Correction& correction() const { return m_correction; }
    void setCorrection(const Correction& correction);
    CorrectionEditorSheet* openEditor();
    QMessageBox* confirmDelete();

private:
    ModelContext& m_context;
    Correction m_correction;
    std::function<void()> m_onDelete;
    RecordDetailFrame m_frame;
};

// The corrections page: every correction prompt with its switch, the selected
// one in a detail pane, a sheet to create or edit one, and a banner while no
// language model is set up. It follows the store.
class CorrectionsView : public QWidget {
    Q_OBJECT
public:
    // `banner` (optional) is shown above the page while the engine is not
    // configured; the page takes it.
    CorrectionsView(ModelContext& context, AIEngine& engine, QWidget* banner = nullptr, QWidget* parent = nullptr);

    std::optional<QUuid> selectedCorrectionId() const { return m_selectedId; }
    CorrectionDetailView* detailView() const { return m_detail; }
    QWidget* banner() const { return m_banner; }

    CorrectionEditorSheet* openNewCorrection();
    // Takes a new correction from the editor sheet: stores and selects it. A
    // correction the library did not keep is not shown; the error is returned
    // for the sheet to tell.
    StoreResult<void> addCorrection(const Correction& correction);
    // Deletes a correction (the selection is cleared first when it is the one).
    // A delete the library refused is told, and the correction stays shown.
    void deleteCorrection(const Correction& correction);
    void select(const std::optional<QUuid>& id);

private:
    void setCorrectionEnabled(const Correction& correction, bool enabled);
    void showStored();
    void showSelection();
    void showEngineState();

    ModelContext& m_context;
    AIEngine& m_engine;
    LiveQuery<Correction> m_corrections;
    std::optional<QUuid> m_selectedId;
    QPointer<QWidget> m_banner;
    ListDetailSplit m_split;
    CorrectionDetailView* m_detail = nullptr;
};

}  // namespace quilo::ui
