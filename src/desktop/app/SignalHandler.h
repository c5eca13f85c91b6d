#pragma once

#include <QObject>

class QSocketNotifier;

namespace quilo {

// Turns SIGINT and SIGTERM into a Qt signal on the main thread (self-pipe), so
// that the program shuts down through its normal path.
// A file-size limit (ulimit -f) would otherwise end the program at the first
// write past it (SIGXFSZ): with the signal caught, such a write fails with
// EFBIG instead, which every writer treats as a full disk. Caught rather than
// ignored, so that programs started from here get the default back. Called
// first thing, before anything is written.
void catchFileSizeSignal();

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
