#pragma once

#include <QByteArray>
#include <QString>

namespace quilo::platform {

// Whether the program may watch global keys and type into other windows. On
// Linux that is an X11 session whose server offers RECORD and XTEST; there is
// nothing to grant, so asking again is the only "prompt".
struct AccessibilityStatus {
    enum class Problem { none, wayland, noDisplay, noRecord, noXTest };
    bool trusted = false;
    QString reason;                   // why not, in English, for the log
    Problem problem = Problem::none;  // why not, for the texts of the permission card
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

// The one check of the program, shared by the key tap, the status page and
// onboarding: X11AccessibilityTrust on the session's display. Blocking (it
// opens a display connection): call it off the main thread.
AccessibilityStatus checkAccessibility();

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
