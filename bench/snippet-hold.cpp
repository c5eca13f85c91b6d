// How long a snippet expansion holds the keyboard, as another program sees
// it: the expansion service wired as the program wires it (the key tap, the
// clipboard, the key injector), a text field in a process of its own, and
// a probe in a client of its own that tries to grab the keyboard every couple
// of milliseconds. Run it inside the test session:
//
//   scripts/with-test-session build/bin/snippet-hold [--runs N] [--load N]
//
// --load N keeps N processes spinning on the processor meanwhile. For each
// case (the user's clipboard quick to save, slow in one format, its owner
// hung; "sig" and a space typed alone, or a sentence typed on at 60 ms a key
// with each key down 100 ms) it prints the longest hold of each run, their
// median and maximum, and how many runs expanded.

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
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

struct Case {
    const char* name;
    std::chrono::milliseconds slowFormat;  // 0: the clipboard's owner answers at once
    bool hung;
    QString typed;
    QString expanded;
    test::TypistPace pace;
};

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

    ClipboardService clipboardService{std::make_shared<platform::X11Clipboard>(),
                                      std::make_shared<platform::X11KeyInjector>(),
                                      std::make_shared<platform::X11FrontmostApplicationProvider>()};
    SettingsManager settings;
    SnippetsService service{clipboardService, settings};
    HotKeyManager keyTap{std::make_shared<platform::X11HotKeyEventSource>(),
                         std::make_shared<platform::X11AccessibilityTrust>()};
    service.setModelContainer(container->get());
    service.connectKeyTap(keyTap);
    keyTap.setup();
    if (!keyTap.isTapInstalled()) {
        std::fprintf(stderr, "snippet-hold: the key tap could not be installed\n");
        return 1;
    }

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
    std::printf("snippet-hold: %d runs a case, %d busy processes\n", runs, load);
    const test::ProcessorLoad busy(load);
    for (const Case& c : cases) {
        test::TestReceiver owner;
        if (!owner.start({.windowClass = QStringLiteral("QuiloSlowOwner"),
                          .noPaste = true,
                          .ownSample = true,
                          .slowFormat = c.slowFormat})) {
            std::fprintf(stderr, "snippet-hold: the clipboard's owner did not start\n");
            return 1;
        }
        test::waitUntil([] { return test::xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); });
        test::TestReceiver editor;
        if (!editor.start({.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true})
            || !editor.waitActive()) {
            std::fprintf(stderr, "snippet-hold: the field did not start\n");
            return 1;
        }
        if (c.hung) ::kill(pid_t(owner.pid()), SIGSTOP);
        std::vector<qint64> holds;
        int expanded = 0;
        std::printf("%-40s", c.name);
        for (int run = 0; run < runs; ++run) {
            editor.send(QStringLiteral("set "));
            test::waitUntil([&] { return editor.text().isEmpty(); }, 5s);
            QTest::qWait(200);
            service.resetBuffer();
            test::KeyboardHoldProbe probe;
            test::playKeys(test::typistKeys(c.typed, c.pace), test::X11TestKeyboard::Device::xtest);
            test::waitUntil([&] { return !service.isExpanding() && editor.text().size() >= c.typed.size(); }, 20s);
            QTest::qWait(300);
            holds.push_back(probe.longestHeld().count());
            expanded += editor.text() == c.expanded;
            std::printf(" %4lld", static_cast<long long>(holds.back()));
            std::fflush(stdout);
        }
        if (c.hung) ::kill(pid_t(owner.pid()), SIGCONT);
        std::ranges::sort(holds);
        std::printf("  | median %lld ms, max %lld ms, %d of %d expanded\n",
                    static_cast<long long>(holds[holds.size() / 2]), static_cast<long long>(holds.back()), expanded,
                    runs);
    }
    keyTap.teardown();
    return 0;
}
