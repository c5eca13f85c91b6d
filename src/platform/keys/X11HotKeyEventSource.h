#pragma once

#include "platform/keys/HotKeyEventSource.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

class QThread;

namespace quilo::platform {

// Watches the session's keyboard with the RECORD extension on a thread named
// "quilo-hotkeys" and turns the recorded events into HotKeyEvents; swallows
// Alt+Space with a passive grab on the root window (also while a Control
// dictation key is held, but not while another Control key is). A lost X connection ends
// the capture thread (isRunning() turns false), never the process.
class X11HotKeyEventSource : public HotKeyEventSource {
public:
    static constexpr const char* kThreadName = "quilo-hotkeys";
    static constexpr const char* kDefaultDictationKey = platform::kDefaultDictationKey;

    explicit X11HotKeyEventSource(QByteArray displayName = {});
    ~X11HotKeyEventSource() override;

    std::expected<void, QString> start(HandlerFactory makeHandler) override;
    void stop() override;
    bool isRunning() const override;
    void setDictationKey(const QString& keysymName) override;

    // Whether the last capture holds the Alt+Space grab itself (false when
    // another client, usually the window manager, owns the chord).
    bool holdsOptionSpaceGrab() const { return m_grabHeld.load(); }

    // The RECORD context of the running capture (an XID of its control
    // connection), 0 when none; lets a test cut that connection.
    unsigned long recordContext() const;

    struct Shared;

private:
    QByteArray m_displayName;
    QString m_dictationKey = QString::fromLatin1(kDefaultDictationKey);
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<Shared> m_shared;
    std::atomic<bool> m_grabHeld{false};
};

}  // namespace quilo::platform
