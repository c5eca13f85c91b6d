#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

namespace quilo {

// A pending call made by a PanelClock. Destroying the handle cancels the call.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
};

// The time source of the floating panels: their dismissal, shrink and level
// sampling timers run on it, so that tests can step time by hand.
class PanelClock {
public:
    virtual ~PanelClock() = default;
    virtual QDateTime now() const = 0;
    // Runs `action` once on the main thread after `delay`, unless the returned
    // handle is gone by then.
    [[nodiscard]] virtual std::unique_ptr<ScheduledCall> callAfter(std::chrono::milliseconds delay,
                                                                   std::function<void()> action) = 0;

    // The event loop's timers and the wall clock.
    static std::shared_ptr<PanelClock> system();
};

}  // namespace quilo
