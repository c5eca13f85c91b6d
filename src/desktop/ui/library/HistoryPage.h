#pragma once

#include "desktop/model/LibraryActions.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/ui/library/LibraryPage.h"

namespace quilo::ui {

// The history tab: every recording, newest first, in date sections with a
// search field; the selected one in full with "note" (save as note) and
// "copy"; copy and delete from a row's menu (delete acts at once).
//
// Object names (besides LibraryPage's, prefix "history"): "history.detail",
// "history.detail.date", "history.detail.time", "history.detail.note",
// "history.detail.copy", "history.detail.content", "history.failure" (the
// alert when a change could not be saved).
class HistoryPage : public LibraryPage {
    Q_OBJECT
public:
    HistoryPage(ModelContext& context, LibraryClock clock, QWidget* parent = nullptr);

protected:
    const QList<LibraryItem>& items() const override { return m_recordings.items(); }
    bool itemsLoading() const override { return m_recordings.isLoading(); }
    const std::optional<StoreError>& readFailure() const override { return m_recordings.error(); }
    QWidget* makeDetail(const QUuid& id) override;
    void copyItem(const QUuid& id) override;
    bool deleteItem(const QUuid& id) override;

private:
    ModelContext& m_context;
    RecordingIndex& m_recordings;
};

// The detail of one recording: its date and time, the actions and the whole
// text. It follows the notes to know whether the text is a note already, so
// "note" follows notes stored or deleted anywhere.
class RecordingDetail : public QWidget {
    Q_OBJECT
public:
    RecordingDetail(ModelContext& context, Recording recording, const QTimeZone& zone, QWidget* parent = nullptr);

    bool isSavedAsNote() const;

private:
    void saveAsNote();

    ModelContext& m_context;
    Recording m_recording;
    NoteIndex& m_notes;
    QWidget* m_noteButton = nullptr;
};

}  // namespace quilo::ui
