#include "platform/sounds/CanberraSoundPlayer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <canberra.h>

namespace quilo::platform {

namespace {

// Handed to libcanberra, which calls back on its own thread. Whichever of the
// callback and a failed start comes first runs `played`; the last owner frees it.
struct Completion {
    std::function<void()> played;
    std::atomic<bool> fired{false};
    std::atomic<int> owners{2};

    void fire()
    {
        if (fired.exchange(true)) return;
        if (!played) return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, std::move(played), Qt::QueuedConnection);
    }

    void release()
    {
        if (owners.fetch_sub(1) == 1) delete this;
    }
};

void onPlayed(ca_context*, std::uint32_t, int, void* user)
{
    auto* completion = static_cast<Completion*>(user);
    completion->fire();
    completion->release();
}

}  // namespace

CanberraSoundPlayer::CanberraSoundPlayer() = default;

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    if (m_context) ca_context_destroy(m_context);
}

ca_context* CanberraSoundPlayer::context()
{
    if (m_context || m_contextFailed) return m_context;
    if (ca_context_create(&m_context) != CA_SUCCESS) {
        m_context = nullptr;
        m_contextFailed = true;
        return nullptr;
    }
    ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Quilo", CA_PROP_APPLICATION_ID, "com.quilo.desktop",
                            nullptr);
    return m_context;
}

void CanberraSoundPlayer::play(const QString& eventId, std::function<void()> played)
{
    auto* completion = new Completion{std::move(played)};
    ca_context* ctx = context();
    ca_proplist* props = nullptr;
    int status = CA_ERROR_NOTAVAILABLE;
    bool handedOver = false;
    if (ctx && ca_proplist_create(&props) == CA_SUCCESS) {
        handedOver = true;
        const QByteArray id = eventId.toUtf8();
        ca_proplist_sets(props, CA_PROP_EVENT_ID, id.constData());
        ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "permanent");
        status = ca_context_play_full(ctx, 0, props, &onPlayed, completion);
        ca_proplist_destroy(props);
    }
    if (status != CA_SUCCESS) {
        // Nothing plays (no such sound, no sound server): nothing to report.
        completion->fire();
        if (!handedOver) completion->release();
        completion->release();
        return;
    }
    completion->release();
}

}  // namespace quilo::platform
