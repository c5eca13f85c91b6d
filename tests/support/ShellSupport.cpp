/*
 * Prepares a program's home for a test, then watches and drives the running program from outside.
 * The seeding functions write the library, model, preferences and keyring entry, and belong before
 * the start, since nothing here tells a running program to reload. The window functions share one
 * X connection, find windows by process id and ask the window manager to act on them. Such
 * requests return before they take effect, so callers wait for the state they expect. Without a
 * connection these functions answer empty, false or nothing. classifyIcon() stands apart and works
 * on pixels alone.
 */
#include "support/ShellSupport.h"

#include "core/Paths.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "intelligence/LLMVendor.h"
#include "platform/secrets/LibsecretStore.h"
#include "platform/store/SqliteDatabase.h"
#include "platform/x11/X11Support.h"
#include "support/ScreenReader.h"
#include "support/WhisperModelWriter.h"

#include <QDateTime>
#include <QFile>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quilo::test {

namespace {
// Opened on the first call and kept until the test process ends. A failed open is kept too, so a
// display that comes up later is not picked up and callers must test the optional.
std::optional<platform::x11::Connection>& xConnection()
{
    static std::optional<platform::x11::Connection> connection = platform::x11::Connection::open();
    return connection;
}

// XQueryTree lists children from the bottom of the stack to the top, and that order is kept.
// windowOfProcess() inherits it.
QList<unsigned long> childrenOfRoot(Display* display)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    QList<unsigned long> out;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) out.append(children[i]);
        XFree(children);
    }
    return out;
}

// Reads a property made of 32-bit items, such as cardinals, atoms or window ids. A missing
// property gives nullopt, while one stored under another type than `type` gives an empty list, so
// a caller that needs a first value checks for both.
std::optional<QList<unsigned long>> longProperty(Display* display, Window window, const char* name, Atom type)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts four-byte units, so at most 1024 items are read. Success alone does not
    // mean the property exists: a missing one also succeeds, with the type None.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actualType,
                           &format, &count, &after, &data)
            != Success
        || actualType == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    QList<unsigned long> values;
    // Xlib hands over 32-bit items as C longs, which take eight bytes on 64-bit Linux. Stepping
    // through them as 32-bit integers would read wrong values.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) values.append(longs[i]);
    XFree(data);
    return values;
}

// The event goes to the root window and names the window it concerns inside, which is how a window
// manager takes requests from other clients. `data` may hold at most five values, the size of
// data.l; the ones left out stay zero.
void sendRootMessage(Display* display, Window window, const char* type, std::initializer_list<long> data)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    int i = 0;
    for (long value : data) event.xclient.data.l[i++] = value;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Nothing here waits for an answer, so without the flush the event could stay in Xlib's
    // buffer.
    XFlush(display);
}
}  // namespace

bool seedLibrary(const ProgramHome& home, const LibrarySeed& seed)
{
    if (!Paths::ensurePrivateDir(home.appData())) return false;
    auto container = ModelContainer::open(home.storePath());
    if (!container) return false;
    ModelContext& context = (*container)->mainContext();
    // An hour back, so that rows a minute apart lie in the past: three recordings are dated 60, 59
    // and 58 minutes ago. Up to sixty rows of a kind stay before the present.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (qsizetype i = 0; i < seed.recordings.size(); ++i) {
        Recording recording = Recording::make(seed.recordings[i], QStringLiteral("en"));
        recording.createdAt = start.addSecs(60 * i);
        context.insert(recording);
    }
    for (qsizetype i = 0; i < seed.snippets.size(); ++i) {
        Snippet snippet = Snippet::make(seed.snippets[i].first, seed.snippets[i].second);
        snippet.createdAt = snippet.updatedAt = start.addSecs(60 * i);
        context.insert(snippet);
    }
    for (qsizetype i = 0; i < seed.notes.size(); ++i) {
        Note note = Note::make(seed.notes[i]);
        note.createdAt = start.addSecs(60 * i);
        context.insert(note);
    }
    for (const auto& [name, prompt] : seed.corrections) {
        Correction correction = Correction::make(name, prompt);
        context.insert(correction);
    }
    for (const LibrarySeed::Rule& r : seed.rules) {
        Rule rule = Rule::make(r.name, r.target, r.prompt);
        context.insert(rule);
    }
    // The settings row goes in even for an empty seed, because it carries the onboarding choice.
    // Its language matches the one given to the recordings.
    AppSettings settings = AppSettings::makeDefault();
    settings.language = QStringLiteral("en");
    settings.onboardingCompleted = seed.onboardingCompleted;
    context.insert(settings);
    return context.save().has_value();
}

// An empty list can mean that the store did not open, that the SQL did not prepare or that no row
// matched. A failing step ends the loop and keeps the values read so far. The store is opened
// read-only, so a query cannot change what the program under test sees.
QStringList queryLibrary(const ProgramHome& home, const QString& sql)
{
    QStringList values;
    auto db = platform::SqliteDatabase::open(home.storePath(), platform::SqliteDatabase::OpenMode::readOnly);
    if (!db) return values;
    auto statement = (*db)->prepare(sql);
    while (statement && statement->step().value_or(false)) values << statement->columnText(0);
    return values;
}

bool installDefaultWhisperModel(const ProgramHome& home) { return installDefaultWhisperModel(home, {}); }

bool installDefaultWhisperModel(const ProgramHome& home, TinyWhisperModelOptions options)
{
    const QString folder = home.appData() + QStringLiteral("/WhisperModels/models/ggerganov/whisper.cpp/ggml-small");
    if (!QDir().mkpath(folder)) return false;
    // `options` is a copy, so the override does not reach the caller's value.
    options.nVocab = 51865;  // multilingual, like the default model
    if (!writeTinyWhisperModel(folder + QStringLiteral("/ggml-small.bin"), options)) return false;
    // The empty marker comes last, so a model that failed to write gets no new marker beside it.
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    return marker.open(QIODevice::WriteOnly);
}

bool writePreferences(const ProgramHome& home, const QByteArray& json)
{
    // QFile does not create missing directories. If this fails, the open below fails too and the
    // function returns false.
    QDir().mkpath(QFileInfo(home.preferencesPath()).absolutePath());
    QFile file(home.preferencesPath());
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

// Belongs with localVendorPreferences(): both use the same vendor, so the stored key and the
// chosen engine fit together.
bool storeLocalVendorKey()
{
    return platform::LibsecretStore(QString::fromLatin1(KeychainStore::kService))
        .write(AISettings::account(LLMVendor::customOpenAI, QStringLiteral("apiKey")), QStringLiteral("sk-local"))
        .has_value();
}

// Goes through the vendor's own field list so that fieldKey() forms the keys; fields other than
// the two named here are left out. The result has to be serialised to JSON before
// writePreferences() can take it.
QJsonObject localVendorPreferences(const QString& baseUrl)
{
    const LLMVendor vendor = LLMVendor::customOpenAI;
    QJsonObject preferences{{QString::fromLatin1(AISettings::kVendorKey), vendor.rawValue()}};
    for (const LLMField& field : vendor.fields()) {
        if (field.id == u"baseURL") preferences.insert(AISettings::fieldKey(vendor, field), baseUrl);
        if (field.id == u"model")
            preferences.insert(AISettings::fieldKey(vendor, field), QStringLiteral("local-model"));
    }
    return preferences;
}

// `done` is tested before a press, so a condition that already holds gives an empty list. A turn
// that finds no button still uses up one of `presses`. With the default of 40 and a screen that
// stays the same, the waits alone take up to 200 seconds. The list does not tell whether `done`
// was reached, so callers check that themselves.
QStringList pressOnUntil(RunningProgram& program, const QStringList& buttons, const std::function<bool()>& done,
                         int presses)
{
    QStringList pressed;
    for (int press = 0; press < presses && !done(); ++press) {
        // Taken before the press: a screen that changed at once would otherwise look unchanged and
        // cost the full wait.
        const QStringList before = accessibleNamesOfProcess(program.pid());
        if (const auto name = pressAccessibleButton(program.pid(), buttons)) pressed << *name;
        waitUntil([&] { return done() || accessibleNamesOfProcess(program.pid()) != before; }, std::chrono::seconds(5));
    }
    return pressed;
}

QString clipboardText()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // An empty result stands for an empty clipboard as well as for an xclip that is missing, fails
    // or takes more than five seconds.
    if (!xclip.waitForFinished(5000) || xclip.exitCode() != 0) return {};
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

AlertedExit runUntilAlertAndClose(const ProgramHome& home, const QString& titleStart, const QString& expectedText,
                                  std::function<void()> childSetup)
{
    AlertedExit outcome;
    // Qt joins the accessibility bus only when asked to, or when a screen reader runs.
    RunningProgram program(home, {QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")}, std::move(childSetup));
    std::optional<unsigned long> alert;
    // An exit without an alert ends the wait early. If several windows match in one pass, the last
    // one listed is taken.
    waitUntil(
        [&] {
            for (unsigned long window : windowsOfProcess(program.pid()))
                if (windowTitle(window).startsWith(titleStart)) alert = window;
            return alert.has_value() || !program.isRunning();
        },
        std::chrono::seconds(60));
    if (alert) {
        outcome.title = windowTitle(*alert);
        // The program joins the bus a moment after its window shows.
        waitUntil(
            [&] {
                // Replaced on each poll, so after a timeout it holds the last reading for the
                // failure's message. The names are joined by line breaks, so a one-line
                // `expectedText` must lie within a single name.
                outcome.spoken = accessibleNamesOfProcess(program.pid());
                return outcome.spoken.join(QLatin1Char('\n')).contains(expectedText);
            },
            std::chrono::seconds(20));
        requestClose(*alert);
    }
    // Waited for even when no alert came. The exit code means something only once the process has
    // ended, so callers check `finished` first.
    outcome.finished = program.waitForExit(std::chrono::seconds(60));
    outcome.exitCode = program.process().exitCode();
    // A crash becomes -1, so it cannot pass for an ordinary exit code.
    if (program.process().exitStatus() != QProcess::NormalExit) outcome.exitCode = -1;
    outcome.errorOutput = program.log();
    return outcome;
}

// Looks at the root's children and one level below them, and keeps the windows whose _NET_WM_PID
// matches. A minimised window counts as well, because it still has WM_STATE although it is not
// viewable.
QList<unsigned long> windowsOfProcess(qint64 pid)
{
    QList<unsigned long> found;
    auto& c = xConnection();
    if (!c) return found;
    Display* d = c->display();
    // Reparenting window managers put the client one level down.
    for (unsigned long frame : childrenOfRoot(d)) {
        // The root's child is a candidate itself: without a reparenting window manager it is the
        // program's own window.
        QList<unsigned long> candidates{frame};
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, frame, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) candidates.append(children[i]);
            if (children) XFree(children);
        }
        for (unsigned long window : candidates) {
            const auto pids = longProperty(d, window, "_NET_WM_PID", XA_CARDINAL);
            // Windows that do not state their process, as a window manager's frames may not, are
            // passed over here.
            if (!pids || pids->isEmpty() || qint64(pids->first()) != pid) continue;
            XWindowAttributes attributes{};
            // A shown top-level window: managed (WM_STATE) or at least mapped.
            if (longProperty(d, window, "WM_STATE", AnyPropertyType)
                || (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable))
                found.append(window);
        }
    }
    return found;
}

// With several windows this is the lowest in the stack, not the active one; activeWindow() tells
// that.
std::optional<unsigned long> windowOfProcess(qint64 pid)
{
    const QList<unsigned long> windows = windowsOfProcess(pid);
    if (windows.isEmpty()) return std::nullopt;
    return windows.first();
}

QString windowTitle(unsigned long window)
{
    auto& c = xConnection();
    if (!c) return {};
    Display* d = c->display();
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // 4096 units of four bytes allow a title of 16384 bytes. The text has 8-bit items, so `count`
    // is its length in bytes. A window that sets just the older WM_NAME gives an empty title.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                           XInternAtom(d, "UTF8_STRING", False), &actualType, &format, &count, &after, &data)
            != Success
        || actualType == None) {
        if (data) XFree(data);
        return {};
    }
    const QString title = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(count));
    XFree(data);
    return title;
}

std::optional<int> wmState(unsigned long window)
{
    auto& c = xConnection();
    if (!c) return std::nullopt;
    // The property's type is WM_STATE itself, not a cardinal, hence any type is accepted. The
    // state comes first and the icon window after it.
    const auto values = longProperty(c->display(), window, "WM_STATE", AnyPropertyType);
    if (!values || values->isEmpty()) return std::nullopt;
    return int(values->first());
}

QStringList netWmState(unsigned long window)
{
    QStringList names;
    auto& c = xConnection();
    if (!c) return names;
    const auto atoms = longProperty(c->display(), window, "_NET_WM_STATE", XA_ATOM);
    if (!atoms) return names;
    for (unsigned long atom : *atoms) {
        char* name = XGetAtomName(c->display(), atom);
        // Xlib allocates the name for the caller, so it is copied and then freed.
        if (name) names << QString::fromLatin1(name), XFree(name);
    }
    return names;
}

QString windowClass(unsigned long window)
{
    auto& c = xConnection();
    if (!c) return {};
    XClassHint hint{};
    if (!XGetClassHint(c->display(), window, &hint)) return {};
    const QString result = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
    // XGetClassHint allocates both strings, so the unused instance name has to be freed too.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return result;
}

// This is a request to the window manager, so wmState() may still report 1 right afterwards.
void iconify(unsigned long window)
{
    auto& c = xConnection();
    if (!c) return;
    XIconifyWindow(c->display(), window, DefaultScreen(c->display()));
    XFlush(c->display());
}

// The window manager normally passes this on to the program, which may ask something first or stay
// open, so closing is not certain.
void requestClose(unsigned long window)
{
    auto& c = xConnection();
    if (!c) return;
    sendRootMessage(c->display(), window, "_NET_CLOSE_WINDOW", {CurrentTime, 1});
}

// The last value would name the sender's own active window; 0 says it has none.
void activateFromTaskbar(unsigned long window)
{
    auto& c = xConnection();
    if (!c) return;
    // Source 2: a pager or taskbar, which the window manager obeys.
    sendRootMessage(c->display(), window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
}

std::optional<unsigned long> activeWindow()
{
    auto& c = xConnection();
    if (!c) return std::nullopt;
    const auto windows = longProperty(c->display(), DefaultRootWindow(c->display()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The window manager sets the property to 0 when no window is active, which is treated like a
    // missing property.
    if (!windows || windows->isEmpty() || windows->first() == 0) return std::nullopt;
    return windows->first();
}

bool anyKeyDown()
{
    auto& c = xConnection();
    if (!c) return false;
    // One bit for each of 256 key codes, so one non-zero byte means a key is down.
    char keys[32] = {};
    XQueryKeymap(c->display(), keys);
    for (char k : keys)
        if (k) return true;
    return false;
}

bool keyboardGrabbed()
{
    auto& c = xConnection();
    if (!c) return false;
    Display* display = c->display();
    // A grab of our own is refused while another client holds one; ours, if
    // had, is let go at once.
    const int result =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    // Waits until the server has handled the release, so that our own short grab does not disturb
    // what the test does next.
    XSync(display, False);
    return result == AlreadyGrabbed;
}

// Judges by the most opaque pixel, the first in reading order when several tie. For example,
// opaque (255, 140, 0) is orange, (220, 50, 50) is red and white fits no range, so it is plain. An
// image that is null or fully transparent is none.
IconLook classifyIcon(const QImage& icon)
{
    if (icon.isNull()) return IconLook::none;
    int bestAlpha = 0;
    QRgb best = 0;
    bool fullBlue = false;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb p = icon.pixel(x, y);
            if (qAlpha(p) > bestAlpha) bestAlpha = qAlpha(p), best = p;
            if (qAlpha(p) > 200 && qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 160) fullBlue = true;
        }
    if (bestAlpha == 0) return IconLook::none;
    const int r = qRed(best), g = qGreen(best), b = qBlue(best);
    if (r > 200 && g > 100 && g < 180 && b < 60) return IconLook::orange;
    if (r > 200 && g < 100 && b < 100) return IconLook::red;
    if (g > 150 && r < 120 && b < 140) return IconLook::green;
    if (b > 200 && r < 60) {
        // The processing mark is faint blue under a full-strength spinner; the note mark is all full blue.
        int faint = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QRgb p = icon.pixel(x, y);
                if (qAlpha(p) > 40 && qAlpha(p) < 110 && qBlue(p) > 200) ++faint;
            }
        // Needs at least eleven faint pixels, so a few soft edge pixels do not turn a blue mark
        // into dimmedBlue.
        return faint > 10 && fullBlue ? IconLook::dimmedBlue : IconLook::blue;
    }
    return IconLook::plain;
}

const char* iconLookName(IconLook look)
{
    // There is no default case, so a compiler that checks switches can point out a look added
    // without a name. The return below serves values outside the enum.
    switch (look) {
    case IconLook::none: return "none";
    case IconLook::plain: return "plain";
    case IconLook::orange: return "orange";
    case IconLook::blue: return "blue";
    case IconLook::dimmedBlue: return "dimmedBlue";
    case IconLook::green: return "green";
    case IconLook::red: return "red";
    }
    return "?";
}

}  // namespace quilo::test
