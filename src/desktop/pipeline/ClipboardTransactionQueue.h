#pragma once

#include "core/Async.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace quilo {

// Runs clipboard transactions one at a time, in the order they asked, so
// that no transaction snapshots another one's temporary content. Main thread.
//
//     co_await queue.acquire();
//     ClipboardTransactionQueue::Turn turn(queue);  // released at scope exit
class ClipboardTransactionQueue : public QObject {
    Q_OBJECT
public:
    class Turn {
    public:
        explicit Turn(ClipboardTransactionQueue& queue) : m_queue(&queue) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn()
        {
            if (auto* queue = m_queue.data()) queue->finish();
        }

    private:
        QPointer<ClipboardTransactionQueue> m_queue;
    };

    using QObject::QObject;

    // Completes when it is the caller's turn; the caller then holds it
    // (through a Turn) until it is done.
    QCoro::Task<void> acquire()
    {
        const quint64 ticket = m_nextTicket++;
        while (ticket != m_serving) co_await nextEmission(this, &ClipboardTransactionQueue::advanced);
    }
    bool isBusy() const { return m_serving != m_nextTicket; }

Q_SIGNALS:
    void advanced();

private:
    void finish()
    {
        ++m_serving;
        // Wake the next one from the event loop, not from inside the
        // finishing transaction.
        QMetaObject::invokeMethod(this, &ClipboardTransactionQueue::advanced, Qt::QueuedConnection);
    }

    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};

}  // namespace quilo
