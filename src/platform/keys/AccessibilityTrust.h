#pragma once

#include <QByteArray>
#include <QString>

namespace quilo::platform {

// Whether the program may watch global keys and type into other windows. On
// Linux that is an X11 session whose server offers RECORD and XTEST; there is
// nothing to grant, so asking again is the only "prompt".
struct AccessibilityStatus {
    bool trusted = false;
    QString reason;  // why not, in English, for the log and the permission card
};

class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual AccessibilityStatus check() = 0;
};

class X11AccessibilityTrust : public AccessibilityTrust {
public:
    explicit X11AccessibilityTrust(QByteArray displayName = {}) : m_displayName(std::move(displayName)) {}
    AccessibilityStatus check() override;

private:
    QByteArray m_displayName;
};

class FakeAccessibilityTrust : public AccessibilityTrust {
public:
    AccessibilityStatus check() override
    {
        ++checks;
        return status;
    }
    AccessibilityStatus status{true, {}};
    int checks = 0;
};

}  // namespace quilo::platform
