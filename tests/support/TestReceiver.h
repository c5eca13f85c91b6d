#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace quilo::test {

// The quilo-test-receiver program (build/bin): a text field in a process of
// its own, so that its clipboard requests come from another X client.
class TestReceiver {
public:
    struct Options {
        QString windowClass = QStringLiteral("QuiloTestReceiver");
        bool noPaste = false;
        bool password = false;
        bool clipboardManager = false;
        bool refillClipboard = false;  // a clipboard manager that takes an emptied clipboard at once
        bool ownSample = false;
        bool accessible = true;    // exposes its widgets on the accessibility bus
        qsizetype imageBytes = 0;  // with ownSample: an image of this many bytes (imageByte(i)) instead of a small PNG
        // With ownSample: a PNG picture of noise, this many pixels a side, instead of the small one (from about
        // 260 it is larger than one request of the X server carries).
        int pictureSide = 0;
        // With ownSample: answers a request for the image only after this long.
        std::chrono::milliseconds stallImage{0};
        // With ownSample: also offers application/x-quilo-slow, answered only after this long.
        std::chrono::milliseconds slowFormat{0};
        // With ownSample: these types are offered first, in this order (the text is then offered after them).
        QStringList listFirst;
        bool multiLine = false;     // a plain text editor (takes Return and Tab) in place of a one-line field
        bool sendOnReturn = false;  // with multiLine: a chat composer, whose Return sends the text and empties it
        // With multiLine: pastes without waiting for the clipboard, reading the answer this long after it came
        // and inserting it at the caret, as terminals and GTK programs do; 0 for Qt's own paste.
        std::chrono::milliseconds asyncPaste{0};
    };

    // Byte i of the sample image that --image-bytes makes.
    static char imageByte(qsizetype i) { return char((i * 7 + i / 251) & 0xff); }

    TestReceiver() = default;
    ~TestReceiver();
    TestReceiver(const TestReceiver&) = delete;
    TestReceiver& operator=(const TestReceiver&) = delete;

    // Starts it and waits for its window; true when it is up.
    bool start(const Options& options);
    // Starts it as the clipboard's owner, one of whose formats
    // (application/x-quilo-slow) is answered only after `slowFormat`, and waits
    // until the clipboard lists it; true when it does.
    bool startSlowClipboardOwner(std::chrono::milliseconds slowFormat,
                                 const QString& windowClass = QStringLiteral("QuiloSlowOwner"));
    qint64 pid() const { return m_pid; }
    void send(const QString& command);
    // Asks for the field's text and waits for the answer.
    QString text(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The field's text once it holds still: the same in three readings 100 ms apart.
    QString stillText();
    // The last reported field text and everything the clipboard-manager mode fetched.
    QString lastText() const { return m_lastText; }
    // When the field's text last changed, on the receiver's steady clock
    // (the same clock as std::chrono::steady_clock here).
    std::optional<std::chrono::steady_clock::time_point> lastChangeTime() const { return m_lastChange; }
    QStringList fetched() const { return m_fetched; }
    // What the chat composer sent, in order.
    QStringList sent() const { return m_sent; }
    // The field's next paste key stops process `pid` (SIGSTOP) before the
    // paste asks for the clipboard, and lets it go on (SIGCONT) `stall`
    // later; returns once the field has taken the command.
    void stopOnPaste(qint64 pid, std::chrono::milliseconds stall);
    // The field stops process `pid` (SIGSTOP) once its text changed after
    // its next paste key (the paste is in); or, from the clipboard's owner,
    // once another client took the clipboard from it. Neither lets it go on.
    // Both return once the receiver has taken the command.
    void stopAfterPaste(qint64 pid);
    void stopWhenClipboardTaken(qint64 pid);
    // How often the field has stopped a process on a paste key, and how long
    // the last stop lasted once it was over (on a busy machine, longer than asked).
    int stops() const { return m_stops; }
    std::optional<std::chrono::milliseconds> lastStop() const { return m_lastStop; }
    // Ends the program at once (SIGKILL), as a crash would; returns once it is gone.
    void kill();
    // Waits until the window is the active one of the X server.
    bool waitActive(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void readLines();

    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    qint64 m_pid = 0;
    QString m_lastText;
    std::optional<std::chrono::steady_clock::time_point> m_lastChange;
    QStringList m_fetched;
    QStringList m_sent;
    int m_textReports = 0;
    int m_stops = 0;
    int m_armed = 0;
    std::optional<std::chrono::milliseconds> m_lastStop;
    QString m_windowClass;
};

}  // namespace quilo::test
