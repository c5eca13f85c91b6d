#pragma once

namespace quilo {

class ModelContainer;
class SettingsManager;
namespace platform { class Preferences; }

// The launch steps that run once the program is up, in their fixed order.
// Later parts of the program add their steps here.
class LaunchWiring {
public:
    LaunchWiring(ModelContainer& container, platform::Preferences& preferences, SettingsManager& settings);

    // Seeds the default corrections, resolves the settings record, loads it and
    // all rules into the settings mirror, then verifies the store and backs it
    // up (or logs that the check failed).
    void runFoundationSteps();

    // The outcome of the last store check (false until one has run).
    bool storeHealthy() const { return m_storeHealthy; }

private:
    ModelContainer& m_container;
    platform::Preferences& m_preferences;
    SettingsManager& m_settings;
    bool m_storeHealthy = false;
};

}  // namespace quilo
