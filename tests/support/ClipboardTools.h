#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace quilo::test {

// The clipboard as xclip, a reader independent of the program, sees it. The
// event loop keeps running meanwhile, so this process can answer when it owns
// the clipboard itself.
// `selection` is xclip's name for it: "clipboard" or "primary".
std::optional<QByteArray> xclipRead(const QString& type, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                    const QString& selection = QStringLiteral("clipboard"));
// The types the owner offers, without TARGETS, MULTIPLE, TIMESTAMP and SAVE_TARGETS.
QStringList xclipTypes();
// Every offered type with its bytes; a type xclip could not read maps to an empty value.
QMap<QString, QByteArray> xclipContent();
// Copies `text` to the clipboard as another program: xclip, which serves it
// until some other client takes the clipboard. True once it owns it; this
// thread's event loop does not run meanwhile.
bool xclipCopy(const QByteArray& text);
// The window that owns the clipboard now, as the X server says; 0 for none.
unsigned long clipboardOwner();

// The processes that keep a clipboard after the program (build/bin/quilo-desktop
// started again with --keep-clipboard) that this test started: the one it
// starts itself, and those that programs it starts leave as they end. Made
// before any of them starts, it has this process adopt what its children leave
// behind (see adoptOrphans), so that a keeper whose program has ended is still
// among the test's descendants; it looks nowhere else. The keepers of other
// sessions, of the user's own desktop or of a test before this one are no
// concern of it: it neither counts nor stops them. What is left of its own is
// ended (SIGKILL) and reaped with it.
class OwnClipboardKeepers {
public:
    OwnClipboardKeepers();
    ~OwnClipboardKeepers();
    OwnClipboardKeepers(const OwnClipboardKeepers&) = delete;
    OwnClipboardKeepers& operator=(const OwnClipboardKeepers&) = delete;

    // Those running now; those that ended are reaped and not counted.
    QList<qint64> running();
    // Ends and reaps every one still running.
    void stop();

private:
    QList<qint64> m_known;  // seen running, not reaped yet
};

// A clipboard manager as desktops run one (bin/quilo-test-clipboard-manager):
// asked by the clipboard's owner as it ends (SAVE_TARGETS), it saves every
// target, and serves them once that owner is gone. Ended with this object.
class TestClipboardManager {
public:
    // At once, or, as a manager reading a large picture, only once the test
    // lets it (release()): it holds the owner's request meanwhile.
    enum class Pace { atOnce, whenReleased };
    TestClipboardManager() = default;
    ~TestClipboardManager();
    TestClipboardManager(const TestClipboardManager&) = delete;
    TestClipboardManager& operator=(const TestClipboardManager&) = delete;
    // Starts it; true once it owns CLIPBOARD_MANAGER.
    bool start(Pace pace = Pace::atOnce);
    // With Pace::whenReleased: once an owner asked it to save; and letting it go on.
    bool waitAsked(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void release();
    // The targets it saved on its last request, by name, once it has.
    std::optional<QStringList> waitSaved(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Once it serves the clipboard it saved.
    bool waitServing(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

}  // namespace quilo::test
