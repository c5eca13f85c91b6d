#pragma once

#include <functional>
#include <memory>

namespace quilo {

class AppState;
class DictationPanelPresenting;
class ModelContainer;

// What the program entry builds from other parts of the program besides its
// window: the floating dictation panel. An empty factory leaves no panel.
struct ApplicationParts {
    std::function<std::unique_ptr<DictationPanelPresenting>(AppState&)> makeDictationPanel;
};

// The parts this build of the program is made of.
ApplicationParts defaultApplicationParts();

// Builds the Qt application, runs the launch sequence and the event loop.
// Returns the process exit status.
int runApplication(int argc, char** argv, const ApplicationParts& parts = defaultApplicationParts());

}  // namespace quilo
