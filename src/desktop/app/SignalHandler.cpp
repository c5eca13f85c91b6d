#include "desktop/app/SignalHandler.h"

#include "core/Log.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quilo {

namespace {
int gSignalFds[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What each signal this file handles did as the program was started, noted
// the first time its disposition is set here: this file is the one place
// that sets them, and what it puts back.
struct Inherited {
    int signal = 0;
    struct sigaction action{};
    bool noted = false;
};
Inherited gInherited[] = {{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGPIPE}, {SIGXFSZ}};

Inherited* inheritedOf(int signalNumber)
{
    for (Inherited& one : gInherited)
        if (one.signal == signalNumber) return &one;
    return nullptr;
}

const struct sigaction& noteInherited(int signalNumber)
{
    Inherited& one = *inheritedOf(signalNumber);
    if (!one.noted) {
        ::sigaction(signalNumber, nullptr, &one.action);
        one.noted = true;
    }
    return one.action;
}

void setHandler(int signalNumber, void (*handler)(int))
{
    noteInherited(signalNumber);
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

void putBackInherited(int signalNumber)
{
    const Inherited* one = inheritedOf(signalNumber);
    if (one && one->noted) ::sigaction(signalNumber, &one->action, nullptr);
}

void onSignal(int signalNumber)
{
    // The code this interrupts may be about to read errno.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(gSignalFds[0], &byte, 1);
    errno = savedErrno;
}

// Nothing to do: the write that raised it fails (EFBIG, EPIPE), and its caller says so.
void onWriteSignal(int) {}
}  // namespace

void catchFileSizeSignal() { setHandler(SIGXFSZ, onWriteSignal); }

void catchBrokenPipeSignal() { setHandler(SIGPIPE, onWriteSignal); }

SignalHandler::SignalHandler(QObject* parent) : QObject(parent)
{
    if (gSignalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) return;
    ::fcntl(gSignalFds[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(gSignalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalHandler::readSignal);

    for (const int signalNumber : kQuitSignals) {
        // Started with it ignored (under nohup, or SIGINT for a job in the
        // background): whoever started the program asked for that, and it stays so.
        if (noteInherited(signalNumber).sa_handler == SIG_IGN) {
            log(LogCategory::app)
                .info("main: signal {} was ignored when the program started; it stays ignored", pub(signalNumber));
            continue;
        }
        setHandler(signalNumber, onSignal);
    }
}

SignalHandler::~SignalHandler()
{
    for (const int signalNumber : kQuitSignals) putBackInherited(signalNumber);
}

void SignalHandler::readSignal()
{
    unsigned char byte = 0;
    if (::read(gSignalFds[1], &byte, 1) == 1) Q_EMIT terminationRequested(int(byte));
}

}  // namespace quilo
