#include "desktop/pipeline/PanelClock.h"

#include <QCoreApplication>
#include <QTimer>

namespace quilo {

namespace {

// A single-shot timer that turns into a no-op once its handle is gone, so an
// action may drop its own handle (or any other) while it runs.
class TimerCall : public ScheduledCall {
public:
    TimerCall(std::chrono::milliseconds delay, std::function<void()> action)
    {
        QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(),
                           [alive = m_alive, action = std::move(action)] {
                               if (*alive) action();
                           });
    }
    ~TimerCall() override { *m_alive = false; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class SystemClock : public PanelClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<ScheduledCall> callAfter(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        return std::make_unique<TimerCall>(delay, std::move(action));
    }
};

}  // namespace

std::shared_ptr<PanelClock> PanelClock::system()
{
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace quilo
