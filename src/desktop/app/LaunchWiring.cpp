#include "desktop/app/LaunchWiring.h"

#include "core/FreeMemory.h"
#include "core/Log.h"
#include "desktop/app/AppDelegate.h"
#include "desktop/model/DefaultCorrections.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/SettingsMirrorFeed.h"
#include "desktop/model/StoreHealthCheck.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/ui/tray/StatusItemController.h"

#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <optional>

namespace quilo {

LaunchWiring::LaunchWiring(Objects objects)
    : m_objects(objects), m_storeWork(std::make_unique<QThreadPool>()),
      m_stopping(std::make_shared<std::atomic<bool>>(false)), m_receiver(std::make_unique<QObject>())
{
    m_storeWork->setMaxThreadCount(1);
    m_storeWork->setObjectName(QStringLiteral("LaunchWiring store work"));
}

LaunchWiring::~LaunchWiring()
{
    m_stopping->store(true);
    m_storeWork->waitForDone();
}

void LaunchWiring::launchWiring()
{
    ModelContainer& container = m_objects.container;
    AppDelegate* delegate = m_objects.delegate;
    AppState* appState = m_objects.appState;
    EngineSettings* engine = m_objects.engineSettings;

    if (delegate) {
        delegate->appState = appState;
        delegate->modelContainer = &container;
    }
    if (appState) {
        // The coordinator reaches the tray icon through this hand-over.
        appState->setStatusIcon(delegate ? delegate->statusItemController() : nullptr);
        appState->setModelContainer(&container);
    }
    if (delegate) delegate->configure();

    ModelContext& context = container.mainContext();
    // A disk with room for the library's tables but not for its first rows
    // (or a file size limit that lets only the tables be made) shows on the
    // writes of the steps below.
    std::optional<StoreError> full;
    const QMetaObject::Connection watch =
        QObject::connect(&context, &ModelContext::saveFailed, [&full](const StoreError& error) {
            const bool noRoom =
                error.cause == StoreError::Cause::noSpace || error.cause == StoreError::Cause::fileSizeLimit;
            if (noRoom && !full) full = error;
        });
    seedDefaultCorrections(context, m_objects.preferences);
    if (handOverToWritingTools) handOverToWritingTools();
    loadSettingsIntoManager();
    QObject::disconnect(watch);

    // None of the tasks below is awaited: each begins on a later turn.
    if (appState) {
        QPointer<AppState> state(appState);
        QTimer::singleShot(0, appState, [state] {
            if (state) state->recordingService().warmUp();
        });
    }
    if (engine) {
        QPointer<EngineSettings> target(engine);
        QTimer::singleShot(0, engine, [target] {
            if (target) target->refreshLanguageAvailability();
        });
    }

    bool onboarded = false;
    if (appState && engine) {
        appState->setIsOnboarded(AppState::isOnboardedAtLaunch(context, *engine));
        onboarded = appState->isOnboarded();
        if (onboarded) {
            QPointer<EngineSettings> target(engine);
            QTimer::singleShot(0, engine, [target] {
                if (target) prepareActiveEngineOnMainActor(*target);
            });
        }
    }
    // The check reads every row on a connection of its own, after what the
    // steps above saved; the backup follows only a check that passed. No
    // step waits for them: only the store-issue banner and the backup do.
    {
        const QString storePath = container.storePath();
        const int schemaVersion = context.schemaVersion();
        const std::shared_ptr<std::atomic<bool>> stopping = m_stopping;
        QObject* receiver = m_receiver.get();
        m_storeWork->start([this, storePath, schemaVersion, stopping, receiver, onboarded] {
            const auto healthy =
                StoreHealthCheck::verifyStoreFile(storePath, schemaVersion, [stopping] { return stopping->load(); });
            if (!healthy) return;  // the program is ending
            // The receiver goes only after this work has ended (the destructor waits).
            QMetaObject::invokeMethod(
                receiver, [this, healthy = *healthy] { storeChecked(healthy); }, Qt::QueuedConnection);
            if (*healthy && !stopping->load()) StoreHealthCheck::backupStore();
            QMetaObject::invokeMethod(receiver, [this, onboarded] { stepsDone(onboarded); }, Qt::QueuedConnection);
        });
    }

    if (full) {
        if (full->cause == StoreError::Cause::fileSizeLimit)
            log(LogCategory::app)
                .error("LaunchWiring: the library cannot grow past the file size limit set for the program: {}", *full);
        else
            log(LogCategory::app).error("LaunchWiring: the disk that holds the library is full: {}", *full);
        if (storeFull) storeFull(*full);
    }
    // The window's lists were filled from the store.
    releaseFreeMemorySoon();
}

void LaunchWiring::storeChecked(bool healthy)
{
    m_storeHealthy = healthy;
    if (m_objects.appState) m_objects.appState->setStoreHealthy(healthy);
    if (!healthy) log(LogCategory::app).error("Store health check FAILED on launch \u2014 data may be corrupted");
}

void LaunchWiring::stepsDone(bool onboarded)
{
    log(LogCategory::app)
        .info("LaunchWiring: launch steps done, storeHealthy={}, isOnboarded={}", m_storeHealthy, onboarded);
    // The check read the whole store on its own thread.
    releaseFreeMemorySoon();
}

void LaunchWiring::loadSettingsIntoManager()
{
    // From here on the mirror follows every save of the settings and the rules.
    feedSettingsMirror(m_objects.container.mainContext(), m_objects.settings);
}

}  // namespace quilo
