#pragma once

#include "platform/keys/HotKeyEventSource.h"

namespace quilo::platform {

// Feeds events by hand on the calling thread, for logic tests.
class FakeHotKeyEventSource : public HotKeyEventSource {
public:
    std::expected<void, QString> start(HandlerFactory makeHandler) override
    {
        ++startCount;
        if (!failure.isEmpty()) return std::unexpected(failure);
        if (!m_handler) m_handler = makeHandler();
        return {};
    }
    void stop() override
    {
        ++stopCount;
        loseCapture();
    }
    bool isRunning() const override { return bool(m_handler); }
    void setDictationKey(const QString& keysymName) override { dictationKey = keysymName; }

    void send(const HotKeyEvent& event)
    {
        if (m_handler) m_handler->handle(event);
    }
    // As a lost X connection: the handler hears of it and the capture ends.
    void loseCapture()
    {
        if (!m_handler) return;
        m_handler->handle(HotKeyEvent::ofType(HotKeyEvent::Type::captureLost));
        m_handler.reset();
    }

    QString failure;  // when set, start() fails with it
    QString dictationKey;
    int startCount = 0;
    int stopCount = 0;

private:
    std::unique_ptr<HotKeyEventHandler> m_handler;
};

}  // namespace quilo::platform
