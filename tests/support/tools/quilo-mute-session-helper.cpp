// Stands in for a recording program in tests of interrupted mute sessions:
//   quilo-mute-session-helper hold    opens a mute session, prints "muted" and
//                                     runs until it is killed.
#include "desktop/pipeline/SystemVolumeController.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    auto& volume = quilo::SystemVolumeController::shared();
    if (mode == QLatin1String("hold")) {
        if (!volume.beginMuteSession(true)) return 1;
        std::puts(volume.saved() ? "muted" : "not muted");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    std::fputs("usage: quilo-mute-session-helper hold\n", stderr);
    return 2;
}
