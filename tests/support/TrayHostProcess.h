#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace quilo::test {

// The quilo-test-tray-host program (build/bin): a desktop panel's tray in a
// process of its own, to which the program's icon and menu are exported over
// the session bus as on a user's desktop. Its answers come while this
// process's event loop runs, so a tray icon of this process can answer the
// host's own calls meanwhile.
class TrayHostProcess {
public:
    TrayHostProcess() = default;
    ~TrayHostProcess();
    TrayHostProcess(const TrayHostProcess&) = delete;
    TrayHostProcess& operator=(const TrayHostProcess&) = delete;

    // Starts it; true once it serves the session bus.
    bool start();
    // Waits until an icon has registered with it.
    bool waitForItem(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // From now on it counts the menu's change messages.
    bool watchMenu();
    struct MenuMessages {
        int layoutUpdates = 0;  // LayoutUpdated
        int itemUpdates = 0;    // ItemsPropertiesUpdated
    };
    // What it has counted, every message the icon sent before this call included.
    std::optional<MenuMessages> menuMessages();
    // The lines of the menu as the host reads it ("label", "-", " [x]", " (off)", " >"),
    // or of the submenu reached by the labels of `path`.
    std::optional<QStringList> menuOutline(const QStringList& path = {});

private:
    std::optional<QByteArray> ask(const QByteArray& command, const QByteArray& answerWord);
    void readLines();

    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
};

}  // namespace quilo::test
