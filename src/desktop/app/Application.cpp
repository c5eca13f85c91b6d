#include "desktop/app/Application.h"

#include "core/Log.h"
#include "desktop/app/SignalHandler.h"
#include "desktop/ui/strings/Strings.h"

#include <QApplication>

namespace quilo {

int runApplication(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("QuiloDesktop"));
    QApplication::setOrganizationName(QStringLiteral("Quilo"));
    QApplication::setApplicationVersion(QStringLiteral(QUILO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(uiText("app_name"));

    SignalHandler signalHandler;
    QObject::connect(&signalHandler, &SignalHandler::terminationRequested, &app, [](int signalNumber) {
        log(LogCategory::app).info("main: signal {} received, quitting", pub(signalNumber));
        QCoreApplication::quit();
    });

    log(LogCategory::app).info("main: Quilo Desktop {} started", pub(QCoreApplication::applicationVersion()));
    const int status = app.exec();
    log(LogCategory::app).info("main: Quilo Desktop stopped");
    return status;
}

}  // namespace quilo
