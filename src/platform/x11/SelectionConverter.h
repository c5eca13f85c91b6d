#pragma once

#include "platform/x11/X11Support.h"

#include <QByteArray>
#include <QHash>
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
//
// The server says when a selection's owner changes or goes away (XFixes):
// a reading whose owner has gone stops at once instead of waiting out its
// deadline for an answer that cannot come.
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
        bool ownerLeft = false;    // the owner went away (or another took the selection) while it was read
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
    // The owner a reading started with, and how many owner changes of its
    // selection had been seen then.
    struct OwnerWatch {
        unsigned long selection = 0;
        XWindowId owner = 0;
        quint64 changesBefore = 0;
    };
    struct Ownership {
        quint64 changes = 0;
        XWindowId owner = 0;  // as the last change reported it
    };

    bool ensure();
    // Starts watching the selection's owner (a round trip).
    OwnerWatch watchOwnerLocked(unsigned long selection);
    // Whether the watched owner has gone, from the changes the server has reported so far.
    bool ownerLeftLocked(const OwnerWatch& watch);
    // The owner's TARGETS, by name, without the meta targets (see convertLocked).
    std::optional<QList<QString>> targetsLocked(const OwnerWatch& watch, std::chrono::milliseconds idle,
                                                std::chrono::steady_clock::time_point deadline);
    // Waits at most `idle` for each step of the owner's answer, never beyond
    // `deadline`, and not at all once the watched owner is gone.
    std::optional<QByteArray> convertLocked(const OwnerWatch& watch, unsigned long target,
                                            std::chrono::milliseconds idle,
                                            std::chrono::steady_clock::time_point deadline, unsigned long* type);

    QByteArray m_displayName;
    std::mutex m_mutex;
    std::optional<Connection> m_connection;
    XWindowId m_window = 0;
    int m_fixesEventBase = -1;  // -1 without XFixes
    QList<unsigned long> m_watchedSelections;
    QHash<unsigned long, Ownership> m_ownership;
};

}  // namespace quilo::platform::x11
