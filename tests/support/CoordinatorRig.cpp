/*
 * Builds a dictation coordinator over the rig's own parts and takes it down again. services()
 * gathers borrowed pointers to those parts, and makeCoordinator() hands them to a fresh AppState,
 * so the rig must outlive both.
 */
#include "support/CoordinatorRig.h"

#include "desktop/model/AppSettings.h"
#include "support/TestSupport.h"

#include <QThreadPool>

namespace quilo::test {

std::optional<QUuid> RecordingVolume::beginMuteSession(bool shouldMute)
{
    log.append(shouldMute ? QStringLiteral("begin mute") : QStringLiteral("begin no-mute"));
    if (!shouldMute) return std::nullopt;
    open = QUuid::createUuid();
    return open;
}

void RecordingVolume::endMuteSession(const QUuid& id)
{
    // Ending the same session twice logs "end", then "end other", as the first call clears `open`.
    log.append(id == open ? QStringLiteral("end") : QStringLiteral("end other"));
    if (id == open) open.reset();
}

CoordinatorRig::CoordinatorRig()
{
    transcribers.gateLoads = false;
    container = std::move(*ModelContainer::open(dir.filePath(QStringLiteral("store.sqlite"))));
    settings.sync(AppSettings::makeDefault(), {});
    useRuntime(runtime);
}

CoordinatorRig::~CoordinatorRig()
{
    // Destroyed before the wait, while the parts it points to still exist.
    appState.reset();
    waitForBackgroundWork();
}

void CoordinatorRig::useRuntime(TranscriptionRuntime& other)
{
    m_runtime = &other;
    // Replaces the object that earlier services() results point to, so call this before taking
    // them. The lambda reads the language when called, not now.
    engineSettings =
        std::make_unique<EngineSettings>(preferences, other, [this] { return settings.currentLanguage(); });
}

AppState::Services CoordinatorRig::services()
{
    AppState::Services s;
    s.recorder = &recorder;
    s.frontmost = frontmost.get();
    s.sounds = &sounds;
    s.volume = &volume;
    s.settings = &settings;
    s.defaults = &preferences;
    s.engineSettings = engineSettings.get();
    s.runtime = m_runtime;
    s.ai = ai.get();
    s.clipboard = &clipboardService;
    s.readinessFailure = [](const AppState::Resolution&) { return std::optional<EngineError>(); };
    return s;
}

AppState& CoordinatorRig::makeCoordinator(std::optional<AppState::Services> s)
{
    // Assignment alone would build the new coordinator while the old one still used the same
    // parts.
    appState.reset();
    appState = std::make_unique<AppState>(s ? std::move(*s) : services());
    appState->setModelContainer(container.get());
    appState->setPanel(&panel);
    appState->setStatusIcon(&icon);
    return *appState;
}

}  // namespace quilo::test
