#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

namespace quilo::test {

// A real terminal emulator on the test session's X server, running `cat`
// into a file on a terminal in its usual line mode: what the terminal sends
// reaches the file a line at a time, after the terminal's own line editing
// (BackSpace erases), as a shell would read it.
class TerminalWindow {
public:
    enum class Kind {
        xterm,       // the xterm family: pastes PRIMARY on Shift+Insert
        lxterminal,  // a VTE terminal: pastes the clipboard on Ctrl+Shift+V
    };

    explicit TerminalWindow(Kind kind) : m_kind(kind) {}
    ~TerminalWindow();
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    // Starts it and waits until its window is the active one and its shell
    // runs; true when they are. A start that went wrong (the terminal ended,
    // its shell died before it ran, or no window came in a bound far above a
    // busy machine's slowest start) is told on stderr with what was seen of
    // the terminal's processes, and the terminal is started again: that is
    // the terminal's failure, not the one of the program under test. A slow
    // start is waited for.
    bool start();
    // The WM_CLASS class its window has.
    QString windowClass() const;
    // Its process, once started.
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    // Everything the terminal has sent so far, whole lines only.
    QString received() const;
    // Waits until `line` (without its line feed) is among the lines received;
    // a terminal on a busy machine takes its time, and the wait ends as soon
    // as the line is there. When it is not, what was seen of the terminal's
    // processes and the active window is told on stderr.
    bool waitForLine(const QString& line, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    enum class Start { ready, ended, shellDied, noWindow };
    Start startOnce(int attempt);
    void stop();
    QString outputPath() const;

    Kind m_kind;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

}  // namespace quilo::test
