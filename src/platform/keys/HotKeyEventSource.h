#pragma once

#include "platform/keys/HotKeyEvent.h"

#include <QString>
#include <expected>
#include <functional>
#include <memory>

namespace quilo::platform {

// The dictation key when the preference names none (a keysym name): PC
// keyboards never deliver the Fn key.
inline constexpr const char* kDefaultDictationKey = "Control_R";

// Whatever consumes the event stream. It is created, fed and destroyed on the
// capture thread, so it may own timers of that thread.
class HotKeyEventHandler {
public:
    virtual ~HotKeyEventHandler() = default;
    virtual void handle(const HotKeyEvent& event) = 0;
};

// The session-wide keyboard event stream.
class HotKeyEventSource {
public:
    using HandlerFactory = std::function<std::unique_ptr<HotKeyEventHandler>()>;

    virtual ~HotKeyEventSource() = default;

    // Starts capturing on a dedicated thread; `makeHandler` runs there once.
    // Fails with the reason when the session's input cannot be watched.
    virtual std::expected<void, QString> start(HandlerFactory makeHandler) = 0;
    // Ends the capture; the handler sees `captureLost` and is destroyed. Waits
    // for the capture thread.
    virtual void stop() = 0;
    // True while the capture runs: false once stopped, or once the connection
    // to the session was lost.
    virtual bool isRunning() const = 0;
    // The key that stands in for Fn, an X keysym name such as "Control_R".
    // Takes effect at the next start.
    virtual void setDictationKey(const QString& keysymName) = 0;
};

}  // namespace quilo::platform
