// A desktop panel's tray in a process of its own, for a program that must
// export its tray icon to another process, as on a user's desktop (a tray host
// in the program's own process answers its calls on the thread that makes them):
//   quilo-test-tray-host    prints "ready" once it serves the session bus, then
//                           "registered SERVICE" for every icon; runs until killed.
#include "support/StatusNotifierHost.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quilo::test::StatusNotifierHost host;
    if (!host.isValid()) {
        std::fputs("quilo-test-tray-host: cannot serve the tray on the session bus\n", stderr);
        return 1;
    }
    QObject::connect(&host, &quilo::test::StatusNotifierHost::StatusNotifierItemRegistered, [](const QString& service) {
        std::printf("registered %s\n", service.toUtf8().constData());
        std::fflush(stdout);
    });
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
