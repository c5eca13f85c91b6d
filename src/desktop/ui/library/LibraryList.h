#pragma once

#include "desktop/model/LibraryListing.h"

#include <QListWidget>
#include <QUuid>

namespace quilo::ui {

// One listed item of a library page (a recording or a note).
struct LibraryRow {
    QUuid id;
    QString content;  // searched in full
    QString preview;  // shown, at most two lines
    QDateTime createdAt;
};

// The list of a library page: date sections with a header each, rows showing
// a preview and the time of day, single selection. Rows carry their id in
// kIdRole; section headers cannot be selected. All text is painted as plain
// text.
class LibraryList : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kIdRole = Qt::UserRole + 1;       // QString (uuid) of a row; empty for a header
    static constexpr int kTimeRole = Qt::UserRole + 2;     // the row's time of day, as shown
    static constexpr int kIsHeaderRole = Qt::UserRole + 3;  // bool

    explicit LibraryList(QWidget* parent = nullptr);

    // Replaces the content; `selected` is marked when it is listed (without
    // announcing a selection), else no row is marked.
    void setSections(const QList<LibrarySection<LibraryRow>>& sections, const QTimeZone& zone,
                     const std::optional<QUuid>& selected);

    QListWidgetItem* itemForId(const QUuid& id) const;

Q_SIGNALS:
    // The user chose a row.
    void rowChosen(const QUuid& id);
    // The user asked for a row's context menu at a global position.
    void rowMenuRequested(const QUuid& id, const QPoint& globalPosition);

private:
    bool m_rebuilding = false;
};

// The time of day in the user's locale (hours and minutes).
QString libraryTimeText(const QDateTime& when, const QTimeZone& zone);
// The date alone, in the user's locale's long form.
QString libraryDateText(const QDateTime& when, const QTimeZone& zone);

}  // namespace quilo::ui
