#pragma once

#include <QObject>

class QSocketNotifier;

namespace quilo {

// Turns SIGINT and SIGTERM into a Qt signal on the main thread (self-pipe), so
// that the program shuts down through its normal path.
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
