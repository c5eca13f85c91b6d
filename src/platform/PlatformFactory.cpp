/*
 * Builds the Linux backends behind the abstract platform interfaces, so callers see just interface
 * types. The make functions hand over ownership of a fresh object, while the reference functions
 * create their object on the first call and return that same one afterwards. Those objects are
 * function-local statics, so nothing is built until it is asked for, and two threads making the
 * first call at once still get one object.
 */
#include "platform/PlatformFactory.h"

#include "core/Paths.h"
#include "platform/audio/PulseAudioInput.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/http/QtHttpClient.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/KeyStateProbe.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/login/XdgAutostartLoginItem.h"
#include "platform/ondevice/OnDeviceLanguageModel.h"
#include "platform/prefs/JsonFilePreferences.h"
#include "platform/secrets/LibsecretStore.h"
#include "platform/selection/LinuxSelectedTextSource.h"
#include "platform/sounds/CanberraSoundPlayer.h"
#include "platform/speech/UnavailableSpeechAnalyzer.h"
#include "platform/volume/PulseVolumeBackend.h"
#include "platform/window/X11WindowSystem.h"
#include "platform/workspace/OllamaLauncher.h"
#include "platform/workspace/UrlOpener.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"

#include <QCoreApplication>

namespace quilo::platform::PlatformFactory {

std::shared_ptr<Clipboard> makeClipboard() { return std::make_shared<X11Clipboard>(); }
std::shared_ptr<KeyInjector> makeKeyInjector() { return std::make_shared<X11KeyInjector>(); }
std::shared_ptr<FrontmostApplicationProvider> makeFrontmostApplicationProvider()
{
    return std::make_shared<X11FrontmostApplicationProvider>();
}
std::shared_ptr<HotKeyEventSource> makeHotKeyEventSource() { return std::make_shared<X11HotKeyEventSource>(); }
std::shared_ptr<AccessibilityTrust> makeAccessibilityTrust() { return std::make_shared<X11AccessibilityTrust>(); }
std::shared_ptr<KeyStateProbe> makeKeyStateProbe() { return std::make_shared<X11KeyStateProbe>(); }
std::shared_ptr<SelectedTextSource> makeSelectedTextSource() { return std::make_shared<LinuxSelectedTextSource>(); }
std::unique_ptr<AudioInput> makeAudioInput() { return std::make_unique<PulseAudioInput>(); }
std::unique_ptr<HttpClient> makeHttpClient() { return std::make_unique<QtHttpClient>(); }

// The process-wide ones live as long as the process: services that outlive
// main()'s objects may still reach them while the program ends.
AudioInput& audioInput()
{
    // The static is a pointer that is not deleted, so no destructor runs at exit and the reference
    // stays usable during static destruction. The other pointer statics below work the same way.
    static auto* input = new PulseAudioInput;
    return *input;
}

AudioVolumeBackend& volumeBackend()
{
    static auto* backend = new PulseVolumeBackend;
    return *backend;
}

SoundPlayer& soundPlayer()
{
    static auto* player = new CanberraSoundPlayer;
    return *player;
}

SecretStore& secretStore()
{
    // Here the static is the object itself, so its destructor runs during static destruction,
    // unlike the pointer statics.
    static LibsecretStore store;
    return store;
}

FrontmostApplicationProvider& frontmostApplicationProvider()
{
    static auto* provider = new X11FrontmostApplicationProvider;
    return *provider;
}

WindowSystem& windowSystem()
{
    static auto* system = new X11WindowSystem;
    return *system;
}

HttpClient& httpClient()
{
    static QtHttpClient client;
    return client;
}

Preferences& preferences()
{
    // The directory is read on the first call and kept; a later change of the configuration
    // directory does not move the file.
    static auto* preferences = new JsonFilePreferences(Paths::configDir() + QStringLiteral("/preferences.json"));
    return *preferences;
}

LoginItem& loginItem()
{
    // Both arguments are evaluated on the first call, which must come after the QCoreApplication
    // is constructed, because applicationFilePath() depends on it.
    static XdgAutostartLoginItem item(QString::fromLatin1(XdgAutostartLoginItem::kApplicationId),
                                      QCoreApplication::applicationFilePath());
    return item;
}

// Linux has no speech analyzer and no on-device language model of its own.
SpeechAnalyzer& speechAnalyzer()
{
    // Returning a placeholder object lets callers hold a plain reference with no null case to
    // handle.
    static UnavailableSpeechAnalyzer analyzer;
    return analyzer;
}

const OnDeviceLanguageModel& onDeviceLanguageModel()
{
    static const NoOnDeviceLanguageModel model;
    return model;
}

UrlOpener& urlOpener()
{
    static DesktopUrlOpener opener;
    return opener;
}

OllamaLauncher& ollamaLauncher()
{
    static LinuxOllamaLauncher launcher;
    return launcher;
}

}  // namespace quilo::platform::PlatformFactory
