#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QMessageBox;
class QWidget;

namespace quilo {
class ModelContext;
class SystemVolumeController;
struct StoreError;
}  // namespace quilo

namespace quilo::platform {
struct PreferencesProblem;
}

namespace quilo::ui {

// Object names of the standard buttons of an alert, for tests and
// accessibility tools.
inline constexpr const char* kAlertCancelButton = "alert.cancel";
inline constexpr const char* kAlertConfirmButton = "alert.confirm";
inline constexpr const char* kAlertOkButton = "alert.ok";

// What an alert says; keys are text keys, looked up here.
struct AlertText {
    const char* titleKey;
    const char* messageKey;
    const char* confirmKey = "delete";
    const char* cancelKey = "cancel";
    // The message itself when it carries data (a name): shown as plain text
    // in place of the text of messageKey.
    QString message = {};
};

// An alert: a window-modal message box over `parent`'s window with a cancel
// button and a destructive one, marked with the program's own deletion symbol
// and wide enough for its title. `onConfirm` runs only when the destructive
// button is chosen; any other way of closing it does nothing. Returns at once
// (the box deletes itself when closed).
QMessageBox* confirmDestructive(QWidget* parent, const QString& objectName, const AlertText& text,
                                std::function<void()> onConfirm);

// How an open notice tells the same failure once more: read out again, as
// after every new action of the user's that failed again, or not, for a
// write set off by each key typed that fails at each key (read out at every
// key, it would drown what the user types).
enum class SameFailure { toldAgain, notToldAgain };

// Tells the user that something failed: a notice with one button, over
// `parent`'s window. `detail` is data (an error message) and stays plain text.
// Like every notice below, it comes up at once without taking the keyboard
// from the window the user types in, and a screen reader reads it out as an
// alert; a notice of the same object name over `parent` that is open says the
// newest text instead of a second window, read out again (`sameFailure`
// says whether the same words are).
QMessageBox* showFailure(QWidget* parent, const QString& objectName, const char* titleKey, const QString& detail,
                         SameFailure sameFailure = SameFailure::toldAgain);

// Tells the user that a write of the library failed: `subject` says what was
// not saved (it may name data, and stays plain text), then why, from the
// store's error, as showFailure does. A library file lost under the program
// is said there too (see tellAboutStoreFile).
QMessageBox* showStoreFailure(QWidget* parent, const QString& objectName, const char* titleKey, const QString& subject,
                              const StoreError& error, SameFailure sameFailure = SameFailure::toldAgain);

// Tells the user of something that went wrong and was taken care of, or that
// asks for an action of theirs: a notice with one button, as showFailure.
// `detail` names data (files, vendors) and stays plain text.
QMessageBox* showWarning(QWidget* parent, const QString& objectName, const char* titleKey, const QString& detail,
                         SameFailure sameFailure = SameFailure::toldAgain);

// Sets the box's informative text as plain text: it often names data (a
// correction's name, a rule's application), which must never render as
// markup or open links.
void setPlainInformativeText(QMessageBox* box, const QString& text);

// A tooltip that shows `text` literally: Qt renders tooltips as rich text when
// they look like markup, so such a text is escaped.
QString plainToolTip(const QString& text);

// Says why the preferences file could not be used, naming the file, over
// `parent`'s window: read at start, in a warning; changes that could not be
// saved, as every failed save is told (which choices, why, then the details).
// Without a problem it does nothing and returns null.
QMessageBox* tellAboutPreferences(QWidget* parent, const platform::PreferencesProblem* problem);

// Says, as the program quits, that changes of the preferences could not be
// saved (`problem`), over `parent`'s window: "Try Again" saves them once
// more with `saveAgain`, which answers why they still cannot be, or none;
// "Quit Anyway" (or closing the window) lets them go. Finishes once they are
// saved (true) or let go (false).
QCoro::Task<bool> tellPreferencesUnsavedAtQuit(QWidget* parent, platform::PreferencesProblem problem,
                                               std::function<std::optional<platform::PreferencesProblem>()> saveAgain);

// Says, over `window`, when a save of `context` finds the library's file gone
// from its place (removed, moved or replaced while the program runs), naming
// the file: written there again, or not. That it could not be written again,
// or that a read or save found another file or a folder in its place, is said
// once a run: in the window of the write that failed when it tells the user
// (showStoreFailure, shown in the same turn), else in a window of its own in
// the same form, so that one window says it, not two stacked.
void tellAboutStoreFile(QWidget* window, ModelContext& context);

// Says, over `window`, when the note of the outputs muted for a dictation
// cannot be written or removed (what that means, why, then the details), as
// `controller` reports it: once as it starts failing, again after it worked.
void tellAboutMuteNote(QWidget* window, SystemVolumeController& controller);

// Says that the library will not open, before the program ends: an
// application-modal error box of its own (no window exists yet) with one
// button. Returns once the user has closed it.
void showStoreCannotOpen(const QString& title, const QString& problem, const QString& detail);

// A sheet: an empty window-modal dialog over `parent`'s window, deleted when
// closed. The caller fills it and calls open().
QDialog* makeSheet(QWidget* parent, const QString& objectName);

// A popover: shows `content` (made for it, parentless) as a popup just under
// `anchor`, closed by a click outside and deleted when closed. A click
// outside also reaches what it lands on, unless that is `anchor` itself.
void showPopover(QWidget* content, QWidget* anchor);

}  // namespace quilo::ui
