#pragma once

#include <functional>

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
// appearance, and each one tolerates the repeat.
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

    void launchWiring();

    // The writing tools take the container (and the coordinator) here.
    std::function<void()> handOverToWritingTools;
    // The library opened, but the disk had no room for the steps' own first
    // writes (the default corrections, the settings record): it can keep
    // nothing. Called after the steps, with the store's error.
    std::function<void(const StoreError&)> storeFull;

    // Loads the settings record and every rule into the settings mirror.
    void loadSettingsIntoManager();

    // The outcome of the last store check (false until one has run).
    bool storeHealthy() const { return m_storeHealthy; }

private:
    Objects m_objects;
    bool m_storeHealthy = false;
};

}  // namespace quilo
