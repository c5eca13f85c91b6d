/*
 * Shows the stored corrections as a list beside a detail pane and passes the user's changes to the
 * store. After an add, a delete or a toggle the live query is refreshed, and showStored draws the
 * list and then the detail from its results, so the page shows what was kept rather than what was
 * asked for. The selected id is the state that list and detail share. Signals from the query and
 * the engine redraw the page between user actions.
 */
#include "desktop/ui/corrections/CorrectionsView.h"

#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/model/LibraryListActions.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/ListDetail.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/corrections/CorrectionEditorSheet.h"
#include "desktop/ui/corrections/CorrectionRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
// The store's plain order of the name key: the picker sorts its own way.
FetchDescriptor<Correction> byName()
{
    FetchDescriptor<Correction> descriptor;
    // Compares by character code, not by language rules: "Zoo" comes before "apple".
    descriptor.sortBy = [](const Correction& a, const Correction& b) { return a.name < b.name; };
    return descriptor;
}
}  // namespace

CorrectionDetailView::CorrectionDetailView(ModelContext& context, const Correction& correction,
                                           std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), m_context(context), m_correction(correction), m_onDelete(std::move(onDelete))
{
    m_frame = buildRecordDetail(this, QStringLiteral("corrections"), "name", "prompt", "prompt");
    connect(m_frame.edit, &QPushButton::clicked, this, &CorrectionDetailView::openEditor);
    connect(m_frame.remove, &QPushButton::clicked, this, &CorrectionDetailView::confirmDelete);
    // The frame must be built before this call, which fills it.
    setCorrection(correction);
}

void CorrectionDetailView::setCorrection(const Correction& correction)
{
    m_correction = correction;
    m_frame.show(correction.name, correction.prompt, correction.createdAt, correction.updatedAt);
}

CorrectionEditorSheet* CorrectionDetailView::openEditor()
{
    // With a correction given the sheet edits and saves by itself, so the create callback stays
    // empty.
    auto* sheet = new CorrectionEditorSheet(m_context, m_correction, {}, this);
    // The sheet deletes itself on closing, so the returned pointer must not be used after that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

QMessageBox* CorrectionDetailView::confirmDelete()
{
    // The name goes into the message as data, after the lookup.
    return confirmDestructive(this, QStringLiteral("corrections.deleteConfirmation"),
                              {"delete_correction", "delete_correction_confirmation", "delete", "cancel",
                               uiTextArg("delete_correction_confirmation", {m_correction.name})},
                              m_onDelete);
}

CorrectionsView::CorrectionsView(ModelContext& context, AIEngine& engine, QWidget* banner, QWidget* parent)
    : QWidget(parent), m_context(context), m_engine(engine), m_corrections(context, byName(), this), m_banner(banner)
{
    setObjectName(QStringLiteral("corrections"));

    auto* newButton = makeButton("create_correction", QStringLiteral("plus"), ButtonStyle::bordered,
                                 QStringLiteral("corrections.new"));
    connect(newButton, &QPushButton::clicked, this, &CorrectionsView::openNewCorrection);

    m_split = buildListDetailSplit(
        QStringLiteral("corrections"),
        {"no_corrections", "no_corrections_description", "create_correction", "select_correction"},
        [this] { openNewCorrection(); }, [this](std::optional<QUuid> id) { select(id); });
    m_split.create = newButton;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(makePageTitleBar("corrections", newButton));
    layout->addWidget(makeDivider());
    // The banner spans the page above both panes.
    if (m_banner) layout->addWidget(m_banner);
    layout->addWidget(m_split.splitter, 1);

    // Signals report later changes only, hence the two direct calls below that draw the first
    // state.
    connect(&m_corrections, &LiveQueryBase::resultsChanged, this, &CorrectionsView::showStored);
    connect(&m_engine, &AIEngine::isConfiguredChanged, this, &CorrectionsView::showEngineState);
    showEngineState();
    showStored();
}

void CorrectionsView::showEngineState()
{
    // The banner may never have been given, or may have been destroyed since; the QPointer is null
    // in both cases.
    if (m_banner) m_banner->setVisible(!m_engine.isConfigured());
}

// Redraws the whole page from the query's current results: the empty or error state, the rows,
// then the detail. It does not refresh the query, so callers that changed the store do that first.
void CorrectionsView::showStored()
{
    m_split.showState(m_corrections.results().isEmpty(), m_corrections.error());
    syncListRows<Correction, CorrectionRow>(
        m_split.list, m_corrections.results(), m_selectedId, [this](const Correction& correction) {
            auto* row = new CorrectionRow(correction);
            connect(row, &CorrectionRow::enabledToggled, this, &CorrectionsView::setCorrectionEnabled);
            return row;
        });
    showSelection();
}

void CorrectionsView::showSelection()
{
    // Points into the query's results, so it is good only until they change; the detail view keeps
    // a copy.
    const Correction* shown = nullptr;
    for (const Correction& correction : m_corrections.results())
        if (m_selectedId && correction.id == *m_selectedId) shown = &correction;
    // No selection, or an id that the results do not hold, empties the pane. m_selectedId is not
    // touched here, so the detail can return if the record does.
    if (!shown) {
        m_split.showDetail(nullptr);
        return;
    }
    // One detail view is made on first need and refilled afterwards. The delete callback therefore
    // asks it for its correction when it runs; capturing the first record would delete the wrong
    // one after another selection.
    if (!m_detail)
        m_detail = new CorrectionDetailView(m_context, *shown, [this] { deleteCorrection(m_detail->correction()); });
    else
        m_detail->setCorrection(*shown);
    m_split.showDetail(m_detail);
}

void CorrectionsView::select(const std::optional<QUuid>& id)
{
    // The id is set before the redraw because both the rows and the detail read it there.
    m_selectedId = id;
    showStored();
}

CorrectionEditorSheet* CorrectionsView::openNewCorrection()
{
    auto* sheet = new CorrectionEditorSheet(
        m_context, std::nullopt, [this](const Correction& c) { return addCorrection(c); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

StoreResult<void> CorrectionsView::addCorrection(const Correction& correction)
{
    Correction inserted = correction;
    // A refused save is logged by the action and rolled back: the page shows
    // what is stored, and the sheet that asked tells the user.
    auto saved = CorrectionActions(m_context).insertNew(inserted);
    // Refreshed before select, which looks for the new id in the results and would otherwise leave
    // the detail empty.
    m_corrections.refresh();
    if (saved) select(inserted.id);
    return saved;
}

void CorrectionsView::deleteCorrection(const Correction& correction)
{
    // Selection and row are noted before the removal, since afterwards the id no longer leads to a
    // row.
    const bool wasSelected = m_selectedId == correction.id;
    const int row = m_split.rowOf(correction.id);
    // Cleared ahead of the removal so that a redraw in the meantime does not show the correction
    // being deleted.
    if (wasSelected) m_selectedId.reset();
    auto deleted = CorrectionActions(m_context).remove(correction);
    // Still stored after a refused delete: its row and detail come back.
    if (!deleted && wasSelected) m_selectedId = correction.id;
    m_corrections.refresh();
    showStored();
    if (deleted && row >= 0) m_split.focusAfterRemoving(row);
    if (!deleted)
        showStoreFailure(this, QStringLiteral("corrections.failure"), "correction_delete_failed",
                         uiTextArg("correction_delete_failed_detail", {correction.name}), deleted.error());
}

// The correction comes from the row as it was before the flip, so isEnabled is the state that
// remains if saving fails. Switching off an enabled one without success gives isEnabled true and
// thus the "stays on" text.
void CorrectionsView::setCorrectionEnabled(const Correction& correction, bool enabled)
{
    auto saved = CorrectionActions(m_context).setEnabled(correction, enabled);
    // A failed save leaves the store as it was: the switch shows that again.
    m_corrections.refresh();
    // Called directly rather than left to resultsChanged: after a refused save the stored data is
    // the same, yet the switch on screen has already moved.
    showStored();
    if (!saved)
        showStoreFailure(this, QStringLiteral("corrections.failure"), "correction_toggle_failed",
                         uiTextArg(correction.isEnabled ? "correction_stays_on_detail" : "correction_stays_off_detail",
                                   {correction.name}),
                         saved.error());
}

}  // namespace quilo::ui
