#pragma once

#include "desktop/model/Snippet.h"
#include "desktop/pipeline/ClipboardService.h"
#include "platform/selection/SelectedTextSource.h"
#include "platform/workspace/FrontmostApplication.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quilo {

class HotKeyManager;
class ModelContainer;
class SettingsManager;

// The first rule a trigger and an expansion break, in the order they are tested.
enum class SnippetValidationError {
    triggerTooShort,
    triggerTooLong,
    triggerWhitespace,
    triggerBoundaryChar,
    expansionEmpty,
    triggerDuplicate,
};

// The text key the editor shows for the error.
const char* snippetValidationErrorKey(SnippetValidationError error);

// Replaces a typed trigger word, once a boundary character follows it, with
// its expansion: the trigger and the boundary are deleted with BackSpaces and
// the expansion is pasted followed by the boundary. Also owns the rules that a
// snippet must satisfy. Main thread.
//
// The user's clipboard is saved first, with the keyboard free: what the user
// types meanwhile reaches the field, and the key tap reports it. Then the
// keyboard is held (see platform::KeyInjector) for the paste alone: which
// keys reached the field before the hold is told by the key tap's marks,
// which come in the X server's order among the typed keys; those keys are
// deleted with the trigger and pasted again behind the expansion (a trigger
// among them expanded in its turn). Keys typed while the keyboard is held
// wait, in order, and are typed again once it is let go: when the field has
// asked for the text, and once every key pressed meanwhile is up again, all
// within kHoldLimit. Where that cannot be done safely (a key without text, a
// click or another window since the boundary, the keyboard held by another
// program, a clipboard that keeps changing) the trigger stays as typed.
//
// What is typed lives only in this object's memory and is never logged.
class SnippetsService : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxBufferLength = 64;  // user-perceived characters
    static constexpr qsizetype kMinTriggerLength = 2;
    static constexpr qsizetype kMaxTriggerLength = 30;
    // Keys pressed while held are waited for to come up until this long
    // after the keyboard was taken; by then the field has usually taken the
    // paste.
    static constexpr auto kHoldLimit = std::chrono::milliseconds(350);
    // A field slow to take the paste keeps the keyboard held until it has
    // the text in hand, at most this long after it was taken: keys typed
    // again before would reach it ahead of the paste.
    static constexpr auto kTakeLimit = std::chrono::milliseconds(1500);
    static constexpr auto kKeyUpPoll = std::chrono::milliseconds(5);
    // The key tap passes a mark of the hold within milliseconds; only a tap
    // that has stopped leaves an expansion waiting this long (the trigger then
    // stays as typed). The mark of the hold's start is waited for only
    // within kTakeLimit.
    static constexpr auto kMarkTimeout = std::chrono::milliseconds(3000);
    // How long a Return or Tab waits to be seen in the focused field, and how
    // often it looks.
    static constexpr auto kFieldCheckTimeout = std::chrono::milliseconds(400);
    static constexpr auto kFieldCheckInterval = std::chrono::milliseconds(40);

    struct Match {
        Snippet snippet;
        qsizetype triggerLength = 0;  // characters of the buffer the trigger covers
    };

    static SnippetsService& shared();

    // `settings` answers whether snippets are switched on; `clipboard` pastes,
    // sends the BackSpaces, reads the clipboard and names the active window.
    SnippetsService(ClipboardService& clipboard, SettingsManager& settings, QObject* parent = nullptr);
    // A keyboard still held is let go, and what it held typed again.
    ~SnippetsService() override;

    // The launch wiring hands over the library; without it the service stays inactive.
    void setModelContainer(ModelContainer* container);
    // The launch wiring hands over the coordinator's answer to "is a dictation
    // recording now?"; without one, typing is never held back for a dictation.
    void setRecordingProbe(std::function<bool()> isRecording);
    // The launch wiring hands over the correction picker's answer to "does
    // the picker hold the keyboard now?": keys typed there are not text of
    // the field behind it.
    void setPickerProbe(std::function<bool()> pickerHoldsKeyboard)
    {
        m_pickerHoldsKeyboard = std::move(pickerHoldsKeyboard);
    }
    // What tells whether the focused field took a Return or a Tab; without
    // one, those two never expand.
    void setFieldSource(std::shared_ptr<platform::SelectedTextSource> source) { m_fieldSource = std::move(source); }
    // A test session on a starved machine answers slower than any user's desktop.
    void setFieldCheckTimeout(std::chrono::milliseconds timeout) { m_fieldCheckTimeout = timeout; }
    // A test session widens the time between a boundary and the hold of the
    // keyboard, so that keys land in it as they may on a busy machine.
    void setHoldDelay(std::chrono::milliseconds delay) { m_holdDelay = delay; }
    // A test session widens the hold itself: the paste keys go out this long
    // after the keyboard is taken (and the hold's limit moves with them), so
    // that keys land in it as they may on a busy machine.
    void setHoldWidening(std::chrono::milliseconds widening) { m_holdWidening = widening; }
    // A test moves the limit of the wait for the field to take the paste.
    void setTakeLimit(std::chrono::milliseconds limit) { m_takeLimit = limit; }

    // Feeds the key tap's typed text and resets (a key that types nothing, a
    // mouse press) to this service.
    void connectKeyTap(HotKeyManager& keyTap);

    // One key press's text (usually one character).
    void handleTyped(const QString& text);
    // What was typed no longer ends at the caret: a key that typed nothing, a
    // mouse press, another active window.
    void resetBuffer();
    void onMousePress() { resetBuffer(); }
    void onActiveWindowChanged() { resetBuffer(); }
    // A mark of the key tap (HotKeyManager::keyStreamMarked), in its place
    // among the typed text and resets.
    void onKeyStreamMark(quint64 client, quint32 tag);

    // The program quits: no trigger expands from now on, and an expansion
    // whose keys have not gone out yet leaves its trigger as typed; one
    // whose keys went out finishes (see isExpanding).
    void stop();

    QString buffer() const { return m_buffer; }
    // From the boundary until the key tap has passed the end of the hold and
    // the user's clipboard is back (also while a Return or Tab is being
    // checked in the focused field, and while the clipboard is saved).
    bool isExpanding() const { return m_hold != nullptr || m_insertions > 0; }
    bool isActive() const;

    static std::optional<SnippetValidationError> validate(const QString& trigger, const QString& expansion,
                                                          const QStringList& existingTriggers);
    static bool isBoundaryCharacter(const QString& character);

    QList<Snippet> fetchSnippets() const;
    // The longest enabled trigger that ends the buffer at a word boundary.
    static std::optional<Match> findMatch(const QString& buffer, const QList<Snippet>& snippets);

    // What the user typed after an expansion's boundary, one character each,
    // as it is pasted behind the expansion: a trigger among it expanded as if
    // typed after the expansion. `buffer` is the typed text that follows the
    // last expansion, as the buffer keeps it.
    struct Retyped {
        QString text;
        QString buffer;
    };
    static Retyped retypedText(const QStringList& characters, const QList<Snippet>& snippets, const QDateTime& now,
                               const QLocale& locale, const QString& clipboardText);
    // The plain text of a saved clipboard (empty without one).
    static QString plainText(const platform::ClipboardSnapshot& saved);

    // The expansion with its placeholders filled ({date}, {time}, {clipboard};
    // literal and case-sensitive, inserted text never searched again) and
    // the boundary appended as it is pasted.
    static QString finishedText(const QString& expansion, const QString& boundary, const QDateTime& now,
                                const QLocale& locale, const QString& clipboardText);
    // The locale's numeric date, always with a four-digit year, and its short time.
    static QString formatDate(const QDateTime& now, const QLocale& locale);
    static QString formatTime(const QDateTime& now, const QLocale& locale);

Q_SIGNALS:
    // An expansion has pasted (or failed to), the service listens again and
    // the user's clipboard is back.
    void expansionFinished();

private:
    struct Hold;
    // Where a Return or Tab is to be seen in the focused field first.
    struct FieldCheck {
        QString typedTrigger;
        platform::FrontmostApplication app;
    };

    void append(const QString& character);
    void expand(const Match& match, const QString& boundary, std::optional<FieldCheck> check);
    QCoro::Task<void> runExpansion(Match match, QString boundary, std::optional<FieldCheck> check);
    // Once the clipboard is saved: takes the keyboard and works out what is
    // deleted and pasted, or nothing (the trigger stays as typed).
    QCoro::Task<std::optional<ClipboardService::PasteText>> holdForPaste(std::shared_ptr<Hold> hold, Match match,
                                                                         QString boundary, QDateTime now,
                                                                         platform::ClipboardSnapshot saved);
    // Lets go of the keyboard once every key pressed while held is up (within
    // the hold's limit), then ends the expansion.
    QCoro::Task<void> letGo(std::shared_ptr<Hold> hold);
    // Whether the focused field shows the Return or Tab after the trigger.
    QCoro::Task<bool> fieldTakes(std::shared_ptr<Hold> hold, QString boundary, FieldCheck check);
    // Waits until the key tap has passed the mark `tag` of `hold`, at most `timeout`.
    static QCoro::Task<bool> passMark(std::shared_ptr<Hold> hold, quint32 tag, std::chrono::milliseconds timeout);
    void releaseKeyboard();
    // The key tap has passed the end of `hold` (or never will): typing counts again.
    void finishExpansion(const std::shared_ptr<Hold>& hold);

    ClipboardService& m_clipboard;
    SettingsManager& m_settings;
    ModelContainer* m_container = nullptr;
    std::function<bool()> m_isRecording;
    std::function<bool()> m_pickerHoldsKeyboard;
    std::shared_ptr<platform::SelectedTextSource> m_fieldSource;
    QString m_buffer;
    std::shared_ptr<Hold> m_hold;  // the expansion under way
    std::chrono::milliseconds m_fieldCheckTimeout = kFieldCheckTimeout;
    std::chrono::milliseconds m_holdDelay{0};
    std::chrono::milliseconds m_holdWidening{0};
    std::chrono::milliseconds m_takeLimit = kTakeLimit;
    bool m_stopped = false;
    int m_insertions = 0;  // this service's insertions still under way (past their hold, restoring the clipboard)
};

}  // namespace quilo
