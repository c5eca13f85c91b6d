#pragma once

#include <chrono>
#include <cstdlib>

namespace quilo {

// Builds the Qt application, runs the launch sequence and the event loop.
// Returns the process exit status.
int runApplication(int argc, char** argv);

// Ends the process with `status` once the work left on other threads is done,
// or after a short bound: a call another program does not answer (a stopped
// keyring holds one for about 25 s) would otherwise keep a program that has
// said it stopped alive, without a window, for as long.
[[noreturn]] void endProcess(int status);

// Declared right after the Qt application: as it goes out of scope (after
// everything declared later, before the application), it waits a moment for
// work still computing on Qt's pool (told to stop by then: a dropped
// transcription, a model being loaded), and ends the process with the status
// given when that work goes on, instead of letting the application wait for
// it without bound.
class EndWithoutWaitingForComputing {
public:
    static constexpr auto kComputingWait = std::chrono::milliseconds(500);
    EndWithoutWaitingForComputing() = default;
    EndWithoutWaitingForComputing(const EndWithoutWaitingForComputing&) = delete;
    EndWithoutWaitingForComputing& operator=(const EndWithoutWaitingForComputing&) = delete;
    ~EndWithoutWaitingForComputing();
    int withStatus(int status) { return m_status = status; }

private:
    int m_status = EXIT_FAILURE;
};

}  // namespace quilo
