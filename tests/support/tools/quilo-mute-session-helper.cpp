// Stands in for the program in tests of interrupted mute sessions:
//   quilo-mute-session-helper hold    opens a mute session, prints "muted" and
//                                     runs until it is killed;
//   quilo-mute-session-helper launch  does what a launch does for sessions an
//                                     earlier run left open, then exits.
#include "desktop/pipeline/SystemVolumeController.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    auto& volume = quilo::SystemVolumeController::shared();
    if (mode == QLatin1String("launch")) {
        volume.restoreAfterUnexpectedExit();
        return 0;
    }
    if (mode == QLatin1String("hold")) {
        if (!volume.beginMuteSession(true)) return 1;
        std::puts(volume.saved() ? "muted" : "not muted");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    std::fputs("usage: quilo-mute-session-helper hold|launch\n", stderr);
    return 2;
}
