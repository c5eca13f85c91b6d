#pragma once

#include "desktop/ai/AIEngine.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/ui/settings/SettingsView.h"
#include "desktop/ui/status/StatusPage.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/update/UpdateService.h"
#include "platform/login/FakeLoginItem.h"
#include "platform/workspace/UrlOpener.h"
#include "support/AIFixture.h"
#include "support/GatedTranscriber.h"

#include <functional>
#include <memory>

namespace quilo::test {

// The window's own engines, permission probes, login item and link opener
// behind the status and settings pages, so that what a test does there can be
// seen and nothing reaches the desktop. `start()` once the fixture is set up.
struct WindowPageServices {
    void start()
    {
        gated.gateLoads = false;
        engine = std::make_unique<EngineSettings>(enginePrefs, runtime, [this] { return mirror.currentLanguage(); });
    }

    // The window's pages, with the status page's microphone check answered by `microphone`.
    ui::PageFactories pages(std::function<platform::MicrophoneCheck()> microphone)
    {
        ui::PageFactories factories = ui::defaultPageFactories();
        factories[MainWindowTab::status] = [this, microphone](const ui::PageContext& c) -> QWidget* {
            ui::StatusPage::Services s;
            s.settings = &mirror;
            s.engineSettings = engine.get();
            s.ai = &aiEngine;
            s.probes = {microphone, [] { return platform::AccessibilityStatus{true, {}}; }};
            return new ui::StatusPage(c, std::move(s));
        };
        factories[MainWindowTab::settings] = [this](const ui::PageContext& c) -> QWidget* {
            const ui::SettingsPageServices shared = ui::SettingsPageServices::shared();
            return new ui::SettingsView(
                c.modelContext, c.state, c.preferences,
                {mirror, aiEngine, *engine, UpdateService::shared(), login, opener, [] { return true; },
                 shared.transcriptionSection, shared.languageModelEngineSection, shared.notConfiguredBanner});
        };
        return factories;
    }

    SettingsManager mirror;
    platform::FakePreferences enginePrefs;
    GatedTranscribers gated;
    TranscriptionRuntime runtime = gated.makeRuntime();
    std::unique_ptr<EngineSettings> engine;
    AISettingsFixture ai;
    std::unique_ptr<AISettings> aiSettings = ai.makeSettings();
    AIEngine aiEngine{*aiSettings};
    platform::FakeLoginItem login;
    platform::FakeUrlOpener opener;
};

}  // namespace quilo::test
