#pragma once

#include "support/ProgramRun.h"
#include "support/WhisperModelWriter.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <ostream>

namespace quilo::test {

// Puts rows into the home's library before the program starts.
struct LibrarySeed {
    QStringList recordings;  // oldest first, a minute apart
    bool onboardingCompleted = false;
    QList<std::pair<QString, QString>> snippets;     // trigger, expansion, oldest first
    QStringList notes;                               // oldest first, a minute apart
    QList<std::pair<QString, QString>> corrections;  // name, prompt (none: the program seeds its own)
    struct Rule {
        QString name, target, prompt;
    };
    QList<Rule> rules;
};
bool seedLibrary(const ProgramHome& home, const LibrarySeed& seed);

// One column of a query on the home's library, read by SQLite itself.
QStringList queryLibrary(const ProgramHome& home, const QString& sql);

// Writes a small Whisper model as the installed default model of the home;
// with `options`, one of those shapes (multilingual whatever they say).
bool installDefaultWhisperModel(const ProgramHome& home);
bool installDefaultWhisperModel(const ProgramHome& home, TinyWhisperModelOptions options);

// Writes preferences.json (a JSON object) for the home.
bool writePreferences(const ProgramHome& home, const QByteArray& json);

// The preferences, and the key in the session's keyring, of a user who chose
// an OpenAI-compatible server at `baseUrl` (key "sk-local", model
// "local-model") as the polishing engine; false when the keyring did not
// take the key. Written before the program starts, they are its engine.
bool storeLocalVendorKey();
QJsonObject localVendorPreferences(const QString& baseUrl);

// Presses, as a screen reader's Press action does, the first shown and
// enabled push button of the program's windows named one of `buttons`, again
// and again (a screen not ready yet is simply pressed again once it has
// changed), until `done` holds or `presses` ran out. The names pressed, in order.
QStringList pressOnUntil(RunningProgram& program, const QStringList& buttons, const std::function<bool()>& done,
                         int presses = 40);

// What the CLIPBOARD selection holds now, read by xclip.
QString clipboardText();

// The top-level window that the process with `pid` shows, if any.
std::optional<unsigned long> windowOfProcess(qint64 pid);
// Every shown top-level window of the process, and a window's title.
QList<unsigned long> windowsOfProcess(qint64 pid);
QString windowTitle(unsigned long window);
// ICCCM WM_STATE: 1 normal, 3 iconic; none without one.
std::optional<int> wmState(unsigned long window);
QStringList netWmState(unsigned long window);
// The class part of WM_CLASS.
QString windowClass(unsigned long window);
void iconify(unsigned long window);
// Asks the window manager to close the window, as its close button does.
void requestClose(unsigned long window);
// Asks the window manager to bring the window back and activate it, as a
// click on its taskbar entry does.
void activateFromTaskbar(unsigned long window);
// The window the window manager names active (_NET_ACTIVE_WINDOW), if any.
std::optional<unsigned long> activeWindow();
// Whether any key is down on the X server's keyboard.
bool anyKeyDown();
// Whether another client holds the keyboard with a grab (a popup taking the keys).
bool keyboardGrabbed();

// A start that ends on an alert the program shows on its own before it
// exits: the alert's window is found among the program's windows by the
// start of its title, read as a screen reader reads it (until `expectedText`
// is heard, within a bound), then closed as its close button does; the
// program is then waited for.
struct AlertedExit {
    QString title;       // the alert window's title; empty when none came
    QStringList spoken;  // the names of the program's accessible elements
    bool finished = false;
    int exitCode = -1;
    QString errorOutput;
};
AlertedExit runUntilAlertAndClose(const ProgramHome& home, const QString& titleStart, const QString& expectedText,
                                  std::function<void()> childSetup = {});

// What a tray picture shows, told apart by its strongest colour.
enum class IconLook { none, plain, orange, blue, dimmedBlue, green, red };
IconLook classifyIcon(const QImage& icon);
const char* iconLookName(IconLook look);

}  // namespace quilo::test

// Readable failures for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
