#pragma once

#include "platform/clipboard/ClipboardSnapshot.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quilo::platform {

// Text offered on the clipboard without being written to it: the data is
// produced only when some client asks for it, and the offer records whether
// the client it waits for has asked.
class PasteOffer : public std::enable_shared_from_this<PasteOffer> {
public:
    explicit PasteOffer(QString text) : m_text(std::move(text)) {}

    const QString& text() const { return m_text; }
    // From now on count requests of `client` (an X client's resource bits;
    // 0 counts any client but this process).
    void expectRequestFrom(quint64 client)
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
        m_client = client;
        m_ownProcess = false;
    }
    // From now on count only this process's own reads: a paste into one of
    // its own windows takes the text without any X request.
    void expectRequestFromOwnProcess()
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
        m_client = 0;
        m_ownProcess = true;
    }
    // Called for every request; `client` is the requestor's resource bits,
    // 0 when the request came from this process. The text counts as taken at
    // once, unless `readLater`: an X client reads what it was given after
    // its request, and noteTaken() tells when it has. Whether the request
    // counts (it comes from the client waited for).
    bool noteRequest(quint64 client, bool readLater = false)
    {
        std::function<void()> notify;
        {
            std::lock_guard lock(m_mutex);
            ++m_allRequests;
            if (!m_armed) return false;
            const bool counted = m_ownProcess ? client == 0 : client != 0 && (m_client == 0 || m_client == client);
            if (!counted) return false;
            m_requested = true;
            if (!readLater || client == 0) m_taken = true;
            notify = m_onRequested;
        }
        if (notify) notify();
        return true;
    }
    // The client of a counted request has read the text it was given.
    void noteTaken()
    {
        std::function<void()> notify;
        {
            std::lock_guard lock(m_mutex);
            if (!m_requested || m_taken) return;
            m_taken = true;
            notify = m_onRequested;
        }
        if (notify) notify();
    }
    // Runs on every counted request and when its text is taken, on the
    // thread that noted it; empty stops it.
    void setOnRequested(std::function<void()> callback)
    {
        std::lock_guard lock(m_mutex);
        m_onRequested = std::move(callback);
    }
    // No request counts any more: nobody was asked to paste (the paste keys
    // did not go out).
    void expectNoRequest()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
        m_client = 0;
        m_ownProcess = false;
    }
    // The client the offer waits for by name; 0 for any client, or for this process.
    quint64 waitedClient() const
    {
        std::lock_guard lock(m_mutex);
        return m_armed && !m_ownProcess ? m_client : 0;
    }
    bool requested() const
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }
    // Whether the requestor has the text in hand: what it does next (a key
    // it reads after this) comes after the paste.
    bool taken() const
    {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }
    int allRequests() const
    {
        std::lock_guard lock(m_mutex);
        return m_allRequests;
    }

private:
    QString m_text;
    mutable std::mutex m_mutex;
    bool m_armed = false;
    bool m_requested = false;
    bool m_taken = false;
    bool m_ownProcess = false;
    quint64 m_client = 0;
    int m_allRequests = 0;
    std::function<void()> m_onRequested;
};

// The system clipboard (X11 CLIPBOARD) as clipboard transactions need it.
// Used from the main thread; nothing here blocks it for long.
class Clipboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Every type of the current content, each read bounded in time.
    virtual QCoro::Task<ClipboardSnapshot> snapshot() = 0;
    // Clears the clipboard and writes the snapshot back; false when the
    // write did not take.
    virtual bool restore(const ClipboardSnapshot& snapshot) = 0;
    virtual void clear() = 0;
    // Puts `offer` on the clipboard as plain text, produced on request; false
    // when the clipboard is not this process's afterwards (another program
    // holds it, with a copy newer than the offer).
    virtual bool offer(std::shared_ptr<PasteOffer> offer) = 0;
    // The window through which the last offer took the clipboard (or, with
    // `primary`, PRIMARY); 0 when it is not known.
    virtual quint64 offerOwner(bool primary) const
    {
        Q_UNUSED(primary);
        return 0;
    }
    // The plain text of the current content, bounded in time.
    virtual QCoro::Task<std::optional<QString>> readText() = 0;
    // The window owning the clipboard now when it belongs to another client
    // than this process, else 0.
    virtual quint64 foreignOwner() = 0;
    // How often the clipboard has been taken (a copy, by any program, this
    // one included) so far, counting every change the server made before the
    // call: a copy shows as a new count even from the same window. An owner
    // that goes away is no copy.
    virtual quint64 changes() = 0;
    virtual quint64 primaryChanges() = 0;

    // The PRIMARY selection, for the terminals that paste only it: the same
    // snapshot, restore and offer as for the clipboard.
    virtual QCoro::Task<ClipboardSnapshot> snapshotPrimary() = 0;
    virtual bool restorePrimary(const ClipboardSnapshot& snapshot) = 0;
    virtual bool offerPrimary(std::shared_ptr<PasteOffer> offer) = 0;

    // The program ends: the user's content that restore() or restorePrimary()
    // put back, and that this process still holds, goes on being served
    // after it (handed to a clipboard manager, or to a process of its own).
    virtual void keepAfterExit() {}
};

}  // namespace quilo::platform
