#pragma once

namespace quilo {

// Builds the Qt application, runs the launch sequence and the event loop.
// Returns the process exit status.
int runApplication(int argc, char** argv);

}  // namespace quilo
