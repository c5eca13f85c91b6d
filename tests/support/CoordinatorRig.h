#pragma once

#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/RecordingService.h"
#include "desktop/pipeline/SoundService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/clipboard/FakeClipboard.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/secrets/FakeSecretStore.h"
#include "platform/sounds/FakeSoundPlayer.h"
#include "platform/workspace/FrontmostApplication.h"
#include "support/CoordinatorFakes.h"
#include "support/GatedTranscriber.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>
#include <optional>

namespace quilo::test {

// Stands in for the output volume: logs each mute session it is asked for.
class RecordingVolume : public VolumeController {
public:
    std::optional<QUuid> beginMuteSession(bool shouldMute) override;
    void endMuteSession(const QUuid& id) override;
    QStringList log;
    std::optional<QUuid> open;
};

// One dictation coordinator over parts a test controls: a fake microphone,
// sounds, volume, clipboard and frontmost window, transcribers that answer
// when the test says, a language-model facade over fake preferences and
// keychain, and a real store in a temporary folder. A test that needs a real
// part takes `services()`, points that one field elsewhere and passes it to
// `makeCoordinator`.
class CoordinatorRig {
public:
    CoordinatorRig();
    ~CoordinatorRig();
    CoordinatorRig(const CoordinatorRig&) = delete;
    CoordinatorRig& operator=(const CoordinatorRig&) = delete;

    // Every part below, wired as the program wires its own.
    AppState::Services services();
    // The coordinator over `s` (this rig's parts when none) with the rig's
    // store, panel and tray icon; replaces an earlier one.
    AppState& makeCoordinator(std::optional<AppState::Services> s = std::nullopt);
    // Makes the engine settings follow another runtime.
    void useRuntime(TranscriptionRuntime& runtime);

    QTemporaryDir dir;
    QTemporaryDir recordingsDir;
    platform::FakeAudioInput audio;
    RecordingService recorder{audio, [this]() -> std::expected<QString, QString> { return recordingsDir.path(); }};
    platform::FakeSoundPlayer player;
    SoundService sounds{player};
    RecordingVolume volume;
    SettingsManager settings;
    platform::FakePreferences preferences;
    GatedTranscribers transcribers;
    TranscriptionRuntime runtime = transcribers.makeRuntime();
    std::unique_ptr<EngineSettings> engineSettings;
    platform::FakePreferences aiPreferences;
    platform::FakeSecretStore secrets;
    KeychainStore keychain{secrets};
    std::unique_ptr<AISettings> aiSettings = std::make_unique<AISettings>(aiPreferences, keychain);
    std::unique_ptr<AIEngine> ai = std::make_unique<AIEngine>(*aiSettings);
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    std::shared_ptr<platform::FakeKeyInjector> injector = std::make_shared<platform::FakeKeyInjector>();
    std::shared_ptr<platform::FakeFrontmostApplicationProvider> frontmost =
        std::make_shared<platform::FakeFrontmostApplicationProvider>();
    ClipboardService clipboardService{clipboard, injector, frontmost};
    std::unique_ptr<ModelContainer> container;
    FakePanel panel;
    FakeIcon icon;
    std::unique_ptr<AppState> appState;

private:
    TranscriptionRuntime* m_runtime = &runtime;
};

}  // namespace quilo::test
