#include "desktop/app/SignalHandler.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quilo {

namespace {
int gSignalFds[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(gSignalFds[0], &byte, 1);
}

// Nothing to do: the write that raised it fails (EFBIG, EPIPE), and its caller says so.
void onWriteSignal(int) {}

void catchWriteSignal(int signalNumber)
{
    struct sigaction action{};
    action.sa_handler = onWriteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}
}  // namespace

void catchFileSizeSignal() { catchWriteSignal(SIGXFSZ); }

void catchBrokenPipeSignal() { catchWriteSignal(SIGPIPE); }

SignalHandler::SignalHandler(QObject* parent) : QObject(parent)
{
    if (gSignalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) return;
    ::fcntl(gSignalFds[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(gSignalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalHandler::readSignal);

    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kQuitSignals) ::sigaction(signalNumber, &action, nullptr);
}

SignalHandler::~SignalHandler()
{
    for (const int signalNumber : kQuitSignals) ::signal(signalNumber, SIG_DFL);
}

void SignalHandler::readSignal()
{
    unsigned char byte = 0;
    if (::read(gSignalFds[1], &byte, 1) == 1) Q_EMIT terminationRequested(int(byte));
}

}  // namespace quilo
