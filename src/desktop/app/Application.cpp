#include "desktop/app/Application.h"

#include "core/Log.h"
#include "desktop/app/LaunchWiring.h"
#include "desktop/app/SignalHandler.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "platform/prefs/Preferences.h"
#include "desktop/text/Strings.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace quilo {

int runApplication(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("QuiloDesktop"));
    QApplication::setOrganizationName(QStringLiteral("Quilo"));
    QApplication::setApplicationVersion(QStringLiteral(QUILO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(uiText("app_name"));

    // Without its library the program cannot do anything useful; the store is
    // left exactly as it is for the user (or a newer version) to deal with.
    auto container = makeSharedModelContainer();
    if (!container) {
        const QByteArray line = QByteArray("Could not create ModelContainer: ") + container.error().message.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        return EXIT_FAILURE;
    }

    SignalHandler signalHandler;
    QObject::connect(&signalHandler, &SignalHandler::terminationRequested, &app, [](int signalNumber) {
        log(LogCategory::app).info("main: signal {} received, quitting", pub(signalNumber));
        QCoreApplication::quit();
    });

    log(LogCategory::app).info("main: Quilo Desktop {} started", pub(QCoreApplication::applicationVersion()));
    // A run killed during a recording left the output muted: unmute it before anything else can mute.
    QTimer::singleShot(0, &app, [] { SystemVolumeController::shared().restoreAfterUnexpectedExit(); });

    LaunchWiring launch(**container, platform::Preferences::shared(), SettingsManager::shared());
    QTimer::singleShot(0, &app, [&launch] { launch.runFoundationSteps(); });
    const int status = app.exec();
    log(LogCategory::app).info("main: Quilo Desktop stopped");
    return status;
}

}  // namespace quilo
