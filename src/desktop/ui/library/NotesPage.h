#pragma once

#include "desktop/model/LibraryActions.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/ui/library/LibraryPage.h"

#include <functional>

namespace quilo::ui {

// The notes tab: every note, newest first, in date sections with a search
// field; the selected one in full with "copy" and "delete" (which asks
// first); copy and delete from a row's menu (delete acts at once).
//
// Object names (besides LibraryPage's, prefix "notes"): "notes.detail",
// "notes.detail.date", "notes.detail.time", "notes.detail.copy",
// "notes.detail.delete", "notes.detail.content", "notes.deleteAlert" (its
// buttons "alert.cancel" and "alert.confirm"), "notes.failure".
class NotesPage : public LibraryPage {
    Q_OBJECT
public:
    NotesPage(ModelContext& context, LibraryClock clock, QWidget* parent = nullptr);

protected:
    const QList<LibraryItem>& items() const override { return m_notes.items(); }
    bool itemsLoading() const override { return m_notes.isLoading(); }
    const std::optional<StoreError>& readFailure() const override { return m_notes.error(); }
    QWidget* makeDetail(const QUuid& id) override;
    void copyItem(const QUuid& id) override;
    bool deleteItem(const QUuid& id) override;

private:
    ModelContext& m_context;
    NoteIndex& m_notes;
};

// The detail of one note: date and time, copy and delete, the whole text.
class NoteDetail : public QWidget {
    Q_OBJECT
public:
    NoteDetail(Note note, const QTimeZone& zone, std::function<void()> onDelete, QWidget* parent = nullptr);

private:
    Note m_note;
    std::function<void()> m_onDelete;
};

}  // namespace quilo::ui
