#pragma once

#include <memory>

namespace quilo::platform {

class AccessibilityTrust;
class AudioInput;
class AudioVolumeBackend;
class Clipboard;
class FrontmostApplicationProvider;
class HotKeyEventSource;
class HttpClient;
class KeyInjector;
class KeyStateProbe;
class LoginItem;
class OllamaLauncher;
class OnDeviceLanguageModel;
class Preferences;
class SecretStore;
class SelectedTextSource;
class SoundPlayer;
class SpeechAnalyzer;
class UrlOpener;
class WindowSystem;

// The one place that chooses this system's backends. Every service's
// `shared()`, and every layer's own `shared()` that tests can replace
// (`setShared`), takes its backend from here, so no logic file names a
// backend; tests build the services over fakes instead. `make…` gives a new
// object each call; the references are one object for the whole process.
namespace PlatformFactory {

std::shared_ptr<Clipboard> makeClipboard();
std::shared_ptr<KeyInjector> makeKeyInjector();
std::shared_ptr<FrontmostApplicationProvider> makeFrontmostApplicationProvider();
std::shared_ptr<HotKeyEventSource> makeHotKeyEventSource();
std::shared_ptr<AccessibilityTrust> makeAccessibilityTrust();
std::shared_ptr<KeyStateProbe> makeKeyStateProbe();
std::shared_ptr<SelectedTextSource> makeSelectedTextSource();
// A microphone of its own, for a probe off the main thread.
std::unique_ptr<AudioInput> makeAudioInput();
// A client of its own, for a thread with its own event loop.
std::unique_ptr<HttpClient> makeHttpClient();

AudioInput& audioInput();
AudioVolumeBackend& volumeBackend();
SoundPlayer& soundPlayer();
SecretStore& secretStore();
FrontmostApplicationProvider& frontmostApplicationProvider();
WindowSystem& windowSystem();
HttpClient& httpClient();
Preferences& preferences();
LoginItem& loginItem();
SpeechAnalyzer& speechAnalyzer();
const OnDeviceLanguageModel& onDeviceLanguageModel();
UrlOpener& urlOpener();
OllamaLauncher& ollamaLauncher();

}  // namespace PlatformFactory

}  // namespace quilo::platform
