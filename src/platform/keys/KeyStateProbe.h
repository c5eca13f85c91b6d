#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace quilo::platform {

// Reads whether a key is physically down right now, independently of the
// event stream that reports presses and releases.
class KeyStateProbe {
public:
    virtual ~KeyStateProbe() = default;
    // `keysymName` names the key ("Control_R"); none when the state cannot be read.
    virtual std::optional<bool> isKeyDown(const QString& keysymName) = 0;
};

// The X server's keymap on a private connection of the calling thread.
class X11KeyStateProbe : public KeyStateProbe {
public:
    explicit X11KeyStateProbe(QByteArray displayName = {});
    ~X11KeyStateProbe() override;
    std::optional<bool> isKeyDown(const QString& keysymName) override;

private:
    struct State;
    QByteArray m_displayName;
    std::unique_ptr<State> m_state;
};

}  // namespace quilo::platform
