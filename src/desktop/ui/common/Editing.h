#pragma once

#include "desktop/ui/common/TextStyle.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QString>
#include <functional>

class QDialog;
class QLabel;
class QWidget;
class QPushButton;
class QVBoxLayout;

namespace quilo::ui {

// An on/off switch drawn as a sliding knob.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }
    // Drawn on a selected list row: the accent fill is taken, so the track
    // turns to the selection's text colour and the knob to the accent.
    void setOnSelection(bool onSelection);
    bool isOnSelection() const { return m_onSelection; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_onSelection = false;
};

// The label over a field or block: subheadline, medium weight.
QLabel* makeSectionLabel(const char* key, ColorRole color = ColorRole::primary);

// The title of a detail pane. Names often share their start: the title wraps
// onto up to three lines and what does not fit is cut in the middle, so that
// it tells its row apart.
QLabel* makeDetailTitle(const QString& text, QWidget* parent = nullptr);

// A stored date as the detail panes show it: the locale's long date.
QString longDateText(const QDateTime& when);
// A caption key over a date value (the value label is handed back to fill).
QWidget* makeDateBlock(const char* key, QLabel*& value);

// The frame of an editor sheet: Cancel (and Escape) on the left, the title in
// the middle, Save on the right (Ctrl+Return as well), a divider, and a
// scrolling column for the fields. Save calls `onSave` only while enabled.
struct EditorSheetFrame {
    QPushButton* save = nullptr;
    QVBoxLayout* fields = nullptr;  // 24 px padding and spacing
};
EditorSheetFrame buildEditorSheetFrame(QDialog* sheet, const char* titleKey, const QString& objectPrefix,
                                       std::function<void()> onSave);

class DataTextView;

// The detail pane of an editable record (a correction, a snippet): its title
// with Edit and Delete, a divider, then a scrolling column with the body
// under its label and the created and (when different) updated dates. Object
// names "<page>.detail.<titlePart>", ".edit", ".delete", ".<bodyPart>", ".updated".
struct RecordDetailFrame {
    QLabel* title = nullptr;
    QPushButton* edit = nullptr;
    QPushButton* remove = nullptr;
    DataTextView* body = nullptr;
    QLabel* created = nullptr;
    QLabel* updated = nullptr;
    QWidget* updatedBlock = nullptr;

    void show(const QString& titleText, const QString& bodyText, const QDateTime& createdAt,
              const QDateTime& updatedAt) const;
};
RecordDetailFrame buildRecordDetail(QWidget* owner, const QString& page, const char* titlePart, const char* bodyKey,
                                    const char* bodyPart);

}  // namespace quilo::ui
