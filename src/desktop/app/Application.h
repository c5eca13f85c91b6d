#pragma once

namespace quilo {

// Builds the Qt application, runs the launch sequence and the event loop.
// Returns the process exit status.
int runApplication(int argc, char** argv);

// Ends the process with `status` once the work left on other threads is done,
// or after a short bound: a call another program does not answer (a stopped
// keyring holds one for about 25 s) would otherwise keep a program that has
// said it stopped alive, without a window, for as long.
[[noreturn]] void endProcess(int status);

}  // namespace quilo
