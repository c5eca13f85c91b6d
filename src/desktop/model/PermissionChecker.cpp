#include "desktop/model/PermissionChecker.h"

#include "core/Async.h"
#include "platform/PlatformFactory.h"
#include "platform/audio/AudioInput.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace quilo {

namespace {
struct Answer {
    platform::MicrophoneCheck microphone;
    platform::AccessibilityStatus accessibility;
};
}  // namespace

PermissionChecker::Probes PermissionChecker::Probes::system()
{
    return {
        [] {
            const auto input = platform::PlatformFactory::makeAudioInput();
            return platform::checkMicrophone(*input);
        },
        [] { return platform::checkAccessibility(); },
    };
}

PermissionChecker::PermissionChecker(Probes probes, QObject* parent) : QObject(parent), m_probes(std::move(probes)) {}

PermissionChecker::~PermissionChecker() = default;

void PermissionChecker::refresh()
{
    const quint64 generation = ++m_generation;
    ++m_running;
    // The watcher belongs to this object: when the page that owns the checker
    // closes mid-check, the answer has nowhere to go and is dropped.
    auto* watcher = new QFutureWatcher<Answer>(this);
    connect(watcher, &QFutureWatcher<Answer>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        --m_running;
        const Answer answer = watcher->result();
        apply(generation, answer.microphone, answer.accessibility);
    });
    // Both probes wait on other processes (the sound server, the accessibility bus).
    watcher->setFuture(QtConcurrent::run(&waitingPool(), [probes = m_probes] {
        Answer answer;
        if (probes.microphone) answer.microphone = probes.microphone();
        if (probes.accessibility) answer.accessibility = probes.accessibility();
        return answer;
    }));
}

void PermissionChecker::recheckSoon()
{
    refresh();
    QTimer::singleShot(kRecheckDelay, this, [this] { refresh(); });
}

void PermissionChecker::apply(quint64 generation, const platform::MicrophoneCheck& mic,
                              const platform::AccessibilityStatus& ax)
{
    if (generation != m_generation) return;  // a newer check is under way
    const bool differs = !m_checked || mic != m_microphone || ax.trusted != m_accessibility.trusted
        || ax.problem != m_accessibility.problem;
    m_checked = true;
    m_microphone = mic;
    m_accessibility = ax;
    if (differs) Q_EMIT changed();
    Q_EMIT checked();
}

}  // namespace quilo
