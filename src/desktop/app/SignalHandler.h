#pragma once

#include <QObject>

class QSocketNotifier;

namespace quilo {

// Turns SIGINT, SIGTERM and SIGHUP (the terminal it was started from closed,
// or the session ends) into a Qt signal on the main thread (self-pipe), so
// that the program shuts down through its normal path. One that comes before
// the event loop runs is told as soon as it does. One the program was started
// with ignored (nohup, a job in the background) stays ignored. This file is
// the one place that sets these signals' dispositions (and SIGPIPE's and
// SIGXFSZ's below); the handler's end puts back what the program inherited.
// A file-size limit (ulimit -f) would otherwise end the program at the first
// write past it (SIGXFSZ): with the signal caught, such a write fails with
// EFBIG instead, which every writer treats as a full disk. Caught rather than
// ignored, so that programs started from here get the default back. Called
// first thing, before anything is written.
void catchFileSizeSignal();
// Where the log goes to a pipe whose reader is gone (the terminal's pipeline
// closed with the terminal, whose hang-up asks the program to quit), a write
// would end the program outright (SIGPIPE) in the middle of its quit: caught,
// the write fails with EPIPE instead, and the log line is lost, not the quit.
// Caught rather than ignored, for the same reason as above.
void catchBrokenPipeSignal();

class SignalHandler : public QObject {
    Q_OBJECT
public:
    explicit SignalHandler(QObject* parent = nullptr);
    ~SignalHandler() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readSignal();
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace quilo
