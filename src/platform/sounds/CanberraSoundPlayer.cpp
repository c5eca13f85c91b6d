#include "platform/sounds/CanberraSoundPlayer.h"

#include "platform/pulse/PulseClient.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <canberra.h>
#include <mutex>
#include <unordered_map>

namespace quilo::platform {

namespace {

// Completions waiting for libcanberra, by play id. libcanberra calls back on its
// own thread and, on some failure paths, may or may not call back at all: taking
// an entry out under the lock makes every completion run at most once and never
// touch freed memory, whoever comes first.
std::mutex gPendingMutex;
std::unordered_map<std::uint32_t, std::function<void()>>& pending()
{
    static std::unordered_map<std::uint32_t, std::function<void()>> map;
    return map;
}
std::atomic<std::uint32_t> gNextId{1};

void complete(std::uint32_t id)
{
    std::function<void()> played;
    {
        std::lock_guard lock(gPendingMutex);
        const auto it = pending().find(id);
        if (it == pending().end()) return;
        played = std::move(it->second);
        pending().erase(it);
    }
    if (!played) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(played), Qt::QueuedConnection);
}

void onPlayed(ca_context*, std::uint32_t id, int, void*) { complete(id); }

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
    // Handed on to the sound server's connection, as ours do.
    if (PulseClient::sharedMemoryExceedsFileSizeLimit())
        ca_context_change_props(m_context, PulseClient::kDisableSharedMemoryProperty, "yes", nullptr);
    return m_context;
}

void CanberraSoundPlayer::play(const QString& eventId, std::function<void()> played)
{
    const std::uint32_t id = gNextId.fetch_add(1);
    {
        std::lock_guard lock(gPendingMutex);
        pending().emplace(id, std::move(played));
    }
    ca_context* ctx = context();
    ca_proplist* props = nullptr;
    int status = CA_ERROR_NOTAVAILABLE;
    if (ctx && ca_proplist_create(&props) == CA_SUCCESS) {
        const QByteArray event = eventId.toUtf8();
        ca_proplist_sets(props, CA_PROP_EVENT_ID, event.constData());
        ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "permanent");
        status = ca_context_play_full(ctx, id, props, &onPlayed, nullptr);
        ca_proplist_destroy(props);
    }
    // Nothing plays (no such sound, no sound server): report the end at once.
    if (status != CA_SUCCESS) complete(id);
}

}  // namespace quilo::platform
