#pragma once

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QThreadPool;

namespace quilo {

class AppDelegate;
class AppState;
struct StoreError;
class EngineSettings;
class ModelContainer;
class SettingsManager;
namespace platform {
class Preferences;
}

// The steps that connect the long-lived objects once the window's content
// has appeared, in their fixed order. They run again on every later
// appearance, and each one tolerates the repeat. The store check reads every
// row, and the backup copies the whole file: both grow with the library, so
// they run beside the main thread, the backup only after a check that passed,
// and "launch steps done" is logged once both have ended.
class LaunchWiring {
public:
    struct Objects {
        ModelContainer& container;
        platform::Preferences& preferences;
        SettingsManager& settings;
        EngineSettings* engineSettings = nullptr;  // none: no engine steps
        AppDelegate* delegate = nullptr;
        AppState* appState = nullptr;
    };

    explicit LaunchWiring(Objects objects);
    // Stops a store check under way (between two rows) and waits for it.
    ~LaunchWiring();
    LaunchWiring(const LaunchWiring&) = delete;
    LaunchWiring& operator=(const LaunchWiring&) = delete;

    void launchWiring();

    // The writing tools take the container (and the coordinator) here.
    std::function<void()> handOverToWritingTools;
    // The library opened, but the disk had no room for the steps' own first
    // writes (the default corrections, the settings record): it can keep
    // nothing. Called after the steps, with the store's error.
    std::function<void(const StoreError&)> storeFull;

    // Loads the settings record and every rule into the settings mirror.
    void loadSettingsIntoManager();

    // The outcome of the last store check (false until one has ended).
    bool storeHealthy() const { return m_storeHealthy; }

private:
    // On the main thread, once a run's check has ended; then once its backup has.
    void storeChecked(bool healthy);
    void stepsDone(bool onboarded);

    Objects m_objects;
    bool m_storeHealthy = false;
    // The store check and the backup: one run at a time, beside the main thread.
    std::unique_ptr<QThreadPool> m_storeWork;
    std::shared_ptr<std::atomic<bool>> m_stopping;
    // Where their outcomes are delivered; goes with the wiring.
    std::unique_ptr<QObject> m_receiver;
};

}  // namespace quilo
