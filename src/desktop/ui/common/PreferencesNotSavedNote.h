#pragma once

#include <QFrame>

class QLabel;

namespace quilo::platform {
class Preferences;
}

namespace quilo::ui {

// The strip a screen where the user makes choices kept in the preferences
// shows for as long as the preferences file does not take them: which are
// not saved and what becomes of them, why, then the details, as the window
// that tells a failed save says it. It shows itself when a save fails, says
// the newest words while they fail, and hides once a save works; a screen
// reader reads it out as it comes and each time its words change.
class PreferencesNotSavedNote : public QFrame {
    Q_OBJECT
public:
    explicit PreferencesNotSavedNote(platform::Preferences& preferences, QWidget* parent = nullptr);

    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh(const platform::Preferences& preferences);

    QLabel* m_message = nullptr;
};

}  // namespace quilo::ui
