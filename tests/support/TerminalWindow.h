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

    // Starts it and waits until its window is the active one; true when it is.
    bool start();
    // The WM_CLASS class its window has.
    QString windowClass() const;
    // Its process, once started.
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    // Everything the terminal has sent so far, whole lines only.
    QString received() const;
    // Waits until `line` (without its line feed) is among the lines received;
    // a terminal on a busy machine takes its time, and the wait ends as soon
    // as the line is there.
    bool waitForLine(const QString& line, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

}  // namespace quilo::test
