// How long a snippet expansion holds the keyboard and the X server, as other
// programs see it, and how the expansion ends when the user or another
// program acts right after the boundary: the expansion service wired as the
// program wires it (the key tap, the clipboard, the key injector), a text
// field in a process of its own, and probes in clients of their own (one
// tries to grab the keyboard every couple of milliseconds, one asks the
// server something every millisecond). Run it inside the test session:
//
//   scripts/with-test-session build/bin/snippet-hold [--runs N] [--load N]
//
// --load N keeps N processes spinning on the processor meanwhile.
//
// 1. For each case (the user's clipboard quick to save, slow in one format,
//    its owner hung; "sig" and a space typed alone, or a sentence typed on at
//    60 ms a key with each key down 100 ms) it prints the longest hold of each
//    run, their median and maximum, the longest wait of another client for
//    the server (the server grab of the paste and of the release, plus what a
//    busy machine adds), and how many runs expanded.
// 2. A click on another line, the window manager activating another window,
//    or a BackSpace, a few milliseconds after the boundary: how often the
//    trigger expanded in its place, stayed as typed, or neither.
// 3. Another program's copy a few milliseconds after the boundary: how often
//    its copy was pasted in place of the expansion (what X11 cannot prevent:
//    a copy made after the paste keys went out, before the field reads).
// 4. The program stopped at the paste for a few seconds: whether the field
//    still got the expansion (a Qt field waits 5 s for its answer).

#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/tools/SnippetsService.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/ClipboardTools.h"
#include "support/ProcessorLoad.h"
#include "support/ShellSupport.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QApplication>
#include <QProcess>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

using namespace quilo;
using namespace std::chrono_literals;
using Device = test::X11TestKeyboard::Device;

namespace {

struct Case {
    const char* name;
    std::chrono::milliseconds slowFormat;  // 0: the clipboard's owner answers at once
    bool hung;
    QString typed;
    QString expanded;
    test::TypistPace pace;
};

const char* deviceName(Device device) { return device == Device::xtest ? "XTest keyboard" : "Xvfb keyboard"; }

// The service and what it works with, wired as the program wires them.
struct Wiring {
    ClipboardService clipboardService{std::make_shared<platform::X11Clipboard>(),
                                      std::make_shared<platform::X11KeyInjector>(),
                                      std::make_shared<platform::X11FrontmostApplicationProvider>()};
    SettingsManager settings;
    SnippetsService service{clipboardService, settings};
    HotKeyManager keyTap{std::make_shared<platform::X11HotKeyEventSource>(),
                         std::make_shared<platform::X11AccessibilityTrust>()};

    // Until the service is done and the field holds still.
    QString settled(test::TestReceiver& field)
    {
        test::waitUntil([&] { return !service.isExpanding(); }, 20s);
        return field.stillText();
    }
    void fresh(test::TestReceiver& field)
    {
        field.send(QStringLiteral("set "));
        test::waitUntil([&] { return field.text().isEmpty(); }, 5s);
        QTest::qWait(200);
        service.resetBuffer();
    }
    // Runs `activate`, which makes `window` the active one, and waits until
    // the service sees it so, and a moment more for its notice of the change
    // (a user's first key comes after the click that activated the window).
    bool noticed(test::TestReceiver& window, const std::function<bool()>& activate)
    {
        platform::FrontmostApplicationProvider& frontmost = clipboardService.frontmost();
        const bool active = activate() && test::waitUntil([&] {
                                const auto app = frontmost.frontmostApplication();
                                return app && app->processId == window.pid();
                            });
        QTest::qWait(300);
        service.resetBuffer();
        return active;
    }
    bool start(test::TestReceiver& window, const test::TestReceiver::Options& options)
    {
        if (noticed(window, [&] { return window.start(options) && window.waitActive(); })) return true;
        std::fprintf(stderr, "snippet-hold: the window %s did not start\n", options.windowClass.toUtf8().constData());
        return false;
    }
    bool activate(test::TestReceiver& window)
    {
        return noticed(window, [&] { return window.waitActive(); });
    }
};

struct Tally {
    int expanded = 0, asTyped = 0, copyPasted = 0, neither = 0;
    void print() const
    {
        std::printf("expanded %2d, as typed %2d", expanded, asTyped);
        if (copyPasted > 0) std::printf(", the copy pasted %2d", copyPasted);
        std::printf(", neither %2d\n", neither);
        std::fflush(stdout);
    }
};

void holdTimes(Wiring& w, int runs)
{
    const QString word = QStringLiteral("sig ");
    const QString sentence = QStringLiteral("hi sig more words here");
    const Case cases[] = {
        {"quick clipboard, \"sig \" alone", 0ms, false, word, QStringLiteral("Best regards, Ada "), {150ms, 40ms}},
        {"quick clipboard, typing on at 60 ms",
         0ms,
         false,
         sentence,
         QStringLiteral("hi Best regards, Ada more words here"),
         {60ms, 100ms}},
        {"a format answering after 1.5 s", 1500ms, false, word, QStringLiteral("Best regards, Ada "), {150ms, 40ms}},
        {"a hung owner", 0ms, true, word, QStringLiteral("Best regards, Ada "), {150ms, 40ms}},
    };
    std::printf("\nThe keyboard held (ms a run), and the longest wait of another client for the server:\n");
    for (const Case& c : cases) {
        test::TestReceiver owner;
        if (!owner.start({.windowClass = QStringLiteral("QuiloSlowOwner"),
                          .noPaste = true,
                          .ownSample = true,
                          .slowFormat = c.slowFormat})) {
            std::fprintf(stderr, "snippet-hold: the clipboard's owner did not start\n");
            return;
        }
        test::waitUntil([] { return test::xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); });
        test::TestReceiver editor;
        if (!editor.start({.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true})
            || !editor.waitActive()) {
            std::fprintf(stderr, "snippet-hold: the field did not start\n");
            return;
        }
        if (c.hung) ::kill(pid_t(owner.pid()), SIGSTOP);
        std::vector<qint64> holds, waits;
        int expanded = 0;
        std::printf("%-40s", c.name);
        for (int run = 0; run < runs; ++run) {
            w.fresh(editor);
            test::KeyboardHoldProbe probe;
            test::ServerWaitProbe server;
            test::playKeys(test::typistKeys(c.typed, c.pace), Device::xtest);
            test::waitUntil([&] { return !w.service.isExpanding() && editor.text().size() >= c.typed.size(); }, 20s);
            QTest::qWait(300);
            holds.push_back(probe.longestHeld().count());
            waits.push_back(server.longestWait().count());
            expanded += editor.text() == c.expanded;
            std::printf(" %4lld", static_cast<long long>(holds.back()));
            std::fflush(stdout);
        }
        if (c.hung) ::kill(pid_t(owner.pid()), SIGCONT);
        std::ranges::sort(holds);
        std::printf("  | median %lld ms, max %lld ms, server wait max %lld ms, %d of %d expanded\n",
                    static_cast<long long>(holds[holds.size() / 2]), static_cast<long long>(holds.back()),
                    static_cast<long long>(std::ranges::max(waits)), expanded, runs);
    }
}

void actsAfterTheBoundary(Wiring& w, int runs)
{
    test::TestReceiver other;
    if (!w.start(other, {.windowClass = QStringLiteral("QuiloOtherWindow"), .multiLine = true})) return;
    other.send(QStringLiteral("set other window "));
    const auto otherWindow = test::activeWindow();
    test::TestReceiver editor;
    if (!w.start(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true})) return;
    const auto editorWindow = test::activeWindow();
    if (!otherWindow || !editorWindow) {
        std::fprintf(stderr, "snippet-hold: the window manager names no active window\n");
        return;
    }
    enum class Act { click, windowChange, backspace };
    const struct {
        const char* name;
        Act act;
        const char* before;
        QString asTyped, expanded;
    } acts[] = {
        {"a click on another line", Act::click, "k e e p Return h i space", QStringLiteral("keep\nhi sig "),
         QStringLiteral("keep\nhi Best regards, Ada ")},
        {"another window activated", Act::windowChange, "h i space", QStringLiteral("hi sig "),
         QStringLiteral("hi Best regards, Ada ")},
        {"a BackSpace", Act::backspace, "h i space", QStringLiteral("hi sigx"),
         QStringLiteral("hi Best regards, Adax")},
    };
    std::printf("\nRight after the boundary (%d tries each):\n", runs);
    for (const auto& a : acts) {
        for (const Device device : {Device::xtest, Device::serverKeyboard}) {
            for (const int after : {0, 5, 10, 15}) {
                Tally tally;
                for (int run = 0; run < runs; ++run) {
                    w.fresh(editor);
                    if (a.act == Act::click) QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval());
                    test::X11TestKeyboard hand(device);
                    for (const QString& key : QString::fromLatin1(a.before).split(u' '))
                        hand.tap(key.toLatin1().constData());
                    test::typeThenAct(
                        {QStringLiteral("s"), QStringLiteral("i"), QStringLiteral("g"), QStringLiteral("space")},
                        device, std::chrono::milliseconds(after), [&](test::X11TestKeyboard& keys) {
                            if (a.act == Act::click) {
                                auto connection = platform::x11::Connection::open();
                                XWindowAttributes attributes{};
                                XGetWindowAttributes(connection->display(), *editorWindow, &attributes);
                                test::clickAt(*editorWindow, attributes.width - 10, 10);
                            } else if (a.act == Act::windowChange) {
                                test::activateFromTaskbar(*otherWindow);
                            } else {
                                keys.tap("BackSpace");
                                std::this_thread::sleep_for(40ms);
                                keys.tap("x");
                            }
                        });
                    const QString shown = w.settled(editor);
                    const bool otherIntact = other.text() == QStringLiteral("other window ");
                    if (shown == a.expanded && otherIntact)
                        ++tally.expanded;
                    else if (shown == a.asTyped && otherIntact)
                        ++tally.asTyped;
                    else
                        ++tally.neither;
                    if (a.act == Act::windowChange) {
                        other.send(QStringLiteral("set other window "));
                        w.activate(editor);
                    }
                }
                std::printf("%-26s %2d ms, %-14s ", a.name, after, deviceName(device));
                tally.print();
            }
        }
    }
}

void copiesAfterTheBoundary(Wiring& w, int runs)
{
    test::TestReceiver editor;
    if (!w.start(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true})) return;
    const QString copy = QStringLiteral("ANOTHER PROGRAM'S TEXT");
    std::printf("\nAnother program's copy after the boundary (%d tries each; xclip takes a few ms to start):\n", runs);
    for (const Device device : {Device::xtest, Device::serverKeyboard}) {
        for (const int after : {0, 10, 20, 30, 45}) {
            Tally tally;
            for (int run = 0; run < runs; ++run) {
                w.fresh(editor);
                test::X11TestKeyboard(device).tap("h");
                test::X11TestKeyboard(device).tap("i");
                test::X11TestKeyboard(device).tap("space");
                test::typeThenAct(
                    {QStringLiteral("s"), QStringLiteral("i"), QStringLiteral("g"), QStringLiteral("space")}, device,
                    std::chrono::milliseconds(after), [&](test::X11TestKeyboard&) {
                        QProcess::startDetached(QStringLiteral("sh"),
                                                {QStringLiteral("-c"),
                                                 QStringLiteral("printf %s \"%1\" | xclip "
                                                                "-selection clipboard -i")
                                                     .arg(copy)});
                    });
                const QString shown = w.settled(editor);
                if (shown == QStringLiteral("hi Best regards, Ada "))
                    ++tally.expanded;
                else if (shown == QStringLiteral("hi sig "))
                    ++tally.asTyped;
                else if (shown.contains(copy))
                    ++tally.copyPasted;
                else
                    ++tally.neither;
            }
            std::printf("%2d ms, %-14s ", after, deviceName(device));
            tally.print();
        }
    }
}

void stopsAtThePaste(Wiring& w)
{
    test::TestReceiver field;
    if (!w.start(field, {.windowClass = QStringLiteral("QuiloTestField")})) return;
    std::printf("\nThe program stopped at the paste, a Qt field:\n");
    for (const auto stall : {2s, 4s, 6s}) {
        w.fresh(field);
        field.stopOnPaste(QCoreApplication::applicationPid(), stall);
        test::X11TestKeyboard hand;
        for (const char* key : {"h", "i", "space", "s", "i", "g", "space"}) hand.tap(key);
        test::waitUntil([&] { return field.stops() > 0 && field.text() != QStringLiteral("hi sig "); }, 20s);
        const QString shown = w.settled(field);
        const char* outcome = shown == QStringLiteral("hi Best regards, Ada ") ? "the expansion pasted"
            : shown == QStringLiteral("hi ")                                   ? "nothing pasted"
                                                                               : "something else";
        std::printf("stopped %lld s: %s (\"%s\")\n", static_cast<long long>(stall.count()), outcome,
                    shown.toUtf8().constData());
        std::fflush(stdout);
        // The field gives up on its own; the next stop is armed anew.
        field.send(QStringLiteral("set "));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    test::spinIfAsked(argc, argv);
    QApplication app(argc, argv);
    int runs = 5;
    int load = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, QByteArray(argv[++i]).toInt());
        else if (arg == "--load" && i + 1 < argc)
            load = std::max(0, QByteArray(argv[++i]).toInt());
    }
    if (!test::inTestSession()) {
        std::fprintf(stderr, "snippet-hold: run it under scripts/with-test-session\n");
        return 2;
    }
    setStderrLogging(qEnvironmentVariableIntValue("QUILO_BENCH_LOG") == 1);

    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.path() + QStringLiteral("/QuiloDesktop.sqlite"));
    if (!container) {
        std::fprintf(stderr, "snippet-hold: cannot open a library\n");
        return 1;
    }
    Snippet snippet = Snippet::make(QStringLiteral("sig"), QStringLiteral("Best regards, Ada"));
    (*container)->mainContext().insert(snippet);
    if (!(*container)->mainContext().save()) return 1;

    Wiring w;
    w.service.setModelContainer(container->get());
    w.service.connectKeyTap(w.keyTap);
    w.keyTap.setup();
    if (!w.keyTap.isTapInstalled()) {
        std::fprintf(stderr, "snippet-hold: the key tap could not be installed\n");
        return 1;
    }

    std::printf("snippet-hold: %d runs a case, %d busy processes\n", runs, load);
    const test::ProcessorLoad busy(load);
    holdTimes(w, runs);
    actsAfterTheBoundary(w, runs);
    copiesAfterTheBoundary(w, runs);
    stopsAtThePaste(w);
    w.keyTap.teardown();
    return 0;
}
