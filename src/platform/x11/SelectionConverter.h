#pragma once

#include "platform/x11/X11Support.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <mutex>
#include <optional>

namespace quilo::platform::x11 {

// Reads X selections (CLIPBOARD, PRIMARY) on a private connection with a
// deadline on every conversion, so a stalled owner costs bounded time.
// Blocking: call it off the GUI thread (the GUI thread may be the owner that
// has to answer). Thread-safe; one conversion at a time.
class SelectionConverter {
public:
    struct Target {
        QString name;
        QByteArray data;
    };

    explicit SelectionConverter(QByteArray displayName = {}) : m_displayName(std::move(displayName)) {}

    // The owner window of `selection`, 0 when none.
    XWindowId owner(const char* selection);
    // The targets the owner offers, without the meta targets.
    std::optional<QList<QString>> targets(const char* selection, std::chrono::milliseconds timeout);
    std::optional<QByteArray> convert(const char* selection, const QString& target, std::chrono::milliseconds timeout);
    struct Reading {
        bool hasOwner = false;     // someone owns the selection
        bool targetsRead = false;  // the owner said which targets it offers
        QList<Target> targets;     // what could be read, in the owner's order
        QList<QString> unread;     // targets that failed or ran out of time, in the order they were tried
    };
    // Every target's data, all of it within `total`: each target may use what
    // is left of it, to start its answer and for every chunk of a large one.
    // A slow or huge target can cost only those read after it, so they are
    // read by what they are worth: plain text first, then kinds known to be
    // small, then unknown kinds, then kinds known to be large (pictures,
    // sound, video, documents); the owner's order within each.
    Reading readAll(const char* selection, std::chrono::milliseconds total);
    // UTF8_STRING, else STRING, decoded.
    std::optional<QString> text(const char* selection, std::chrono::milliseconds timeout);

    static bool isMetaTarget(const QString& target);

private:
    bool ensure();
    // Waits at most `idle` for each step of the owner's answer, never beyond `deadline`.
    std::optional<QByteArray> convertLocked(unsigned long selection, unsigned long target,
                                            std::chrono::milliseconds idle,
                                            std::chrono::steady_clock::time_point deadline, unsigned long* type);

    QByteArray m_displayName;
    std::mutex m_mutex;
    std::optional<Connection> m_connection;
    XWindowId m_window = 0;
};

}  // namespace quilo::platform::x11
