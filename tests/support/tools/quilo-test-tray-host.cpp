// A desktop panel's tray in a process of its own, for a program that must
// export its tray icon to another process, as on a user's desktop (a tray host
// in the program's own process answers its calls on the thread that makes them):
//   quilo-test-tray-host    prints "ready" once it serves the session bus, then
//                           "registered SERVICE" for every icon; runs until killed.
// Commands on stdin, one a line, each answered with one line:
//   watch-menu              counts the menu's change messages from now on: "watching" or "error"
//   count                   "count LAYOUT ITEMS": the layout and entry updates counted so far,
//                           every message the item sent before the command included
//   outline [JSON PATH]     "outline JSON": the menu's lines (or those of the submenu reached by
//                           the labels of PATH), as StatusNotifierHost::MenuNode::outline writes them
#include "support/StatusNotifierHost.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

using quilo::test::StatusNotifierHost;

namespace {
void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray json(const QStringList& lines)
{
    return QJsonDocument(QJsonArray::fromStringList(lines)).toJson(QJsonDocument::Compact);
}

void answer(StatusNotifierHost& host, const QByteArray& line)
{
    const qsizetype space = line.indexOf(' ');
    const QByteArray command = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    if (command == "watch-menu") {
        say(host.watchMenu() ? "watching" : "error the menu cannot be watched");
    } else if (command == "count") {
        host.settleMenuMessages();
        say("count " + QByteArray::number(host.menuLayoutUpdates()) + ' ' + QByteArray::number(host.menuItemUpdates()));
    } else if (command == "outline") {
        auto node = host.menu();
        for (const QJsonValue& label : QJsonDocument::fromJson(rest.isEmpty() ? "[]" : rest).array()) {
            if (!node) break;
            node = node->item(label.toString());
        }
        say(node ? "outline " + json(node->outline()) : QByteArray("error no such menu"));
    } else {
        say("error unknown command");
    }
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    StatusNotifierHost host;
    if (!host.isValid()) {
        std::fputs("quilo-test-tray-host: cannot serve the tray on the session bus\n", stderr);
        return 1;
    }
    QObject::connect(&host, &StatusNotifierHost::StatusNotifierItemRegistered,
                     [](const QString& service) { say("registered " + service.toUtf8()); });
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);  // stdin closed: run on until killed
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (!line.isEmpty()) answer(host, line);
        }
    });
    say("ready");
    return QCoreApplication::exec();
}
