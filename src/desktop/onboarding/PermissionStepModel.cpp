/*
 * Asks off the main thread whether a permission holds and turns the answer into the state the step
 * shows. A call to check() starts a probe and a time box side by side; both end in apply(), where
 * a generation number lets the first through and drops the other. While polling is on and the
 * permission is not granted, apply() arms a one-shot timer whose timeout calls check() again.
 */
#include "desktop/onboarding/PermissionStepModel.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/model/PermissionChecker.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace quilo {

namespace {
struct ProbeAnswer {
    PermissionStepModel::State state = PermissionStepModel::State::missing;
    QString reason;
    bool wayland = false;
};
}  // namespace

PermissionProbes PermissionProbes::system()
{
    const PermissionChecker::Probes probes = PermissionChecker::Probes::system();
    return {probes.microphone, probes.accessibility};
}

PermissionStepModel::PermissionStepModel(Kind kind, PermissionProbes probes, QObject* parent)
    : QObject(parent), m_kind(kind), m_probes(std::move(probes))
{
    // One-shot, so the interval counts from the last answer: a probe that takes 3 s is not
    // overtaken by the next tick.
    m_poll.setSingleShot(true);
    m_poll.setInterval(kPollInterval);
    connect(&m_poll, &QTimer::timeout, this, &PermissionStepModel::check);
}

PermissionStepModel::~PermissionStepModel() = default;

void PermissionStepModel::check()
{
    // If this makes it 5, the first answer carrying 5 is applied and moves it to 6, so the other
    // is dropped; both are dropped if check() runs again before either arrives.
    const quint64 generation = ++m_generation;
    const Kind kind = m_kind;
    const PermissionProbes probes = m_probes;
    auto probe = [kind, probes]() -> ProbeAnswer {
        if (kind == Kind::microphone) {
            switch (probes.microphone().problem) {
            case platform::MicrophoneCheck::Problem::none: return {State::granted, {}, false};
            case platform::MicrophoneCheck::Problem::refused: return {State::denied, {}, false};
            case platform::MicrophoneCheck::Problem::noUsableSource: return {State::missing, {}, false};
            }
            return {};
        }
        const platform::AccessibilityStatus status = probes.accessibility();
        return {status.trusted ? State::granted : State::missing, status.reason,
                status.problem == platform::AccessibilityStatus::Problem::wayland};
    };
    auto* watcher = new QFutureWatcher<ProbeAnswer>(this);
    connect(watcher, &QFutureWatcher<ProbeAnswer>::finished, this, [this, watcher, generation] {
        const ProbeAnswer answer = watcher->result();
        watcher->deleteLater();
        apply(generation, answer.state, answer.reason, answer.wayland);
    });
    watcher->setFuture(QtConcurrent::run(&waitingPool(), std::move(probe)));
    // A hung server must not hold the step: past the time box, it counts as missing.
    QTimer::singleShot(m_probes.timeout, this, [this, generation] {
        // m_wayland keeps its last value, so one slow check does not withdraw the Wayland
        // exception in continueEnabled().
        apply(generation, State::missing, QStringLiteral("the check did not answer in time"), m_wayland);
    });
}

void PermissionStepModel::apply(quint64 generation, State state, QString reason, bool wayland)
{
    if (generation != m_generation) return;
    ++m_generation;  // one answer per check: the other (time box or probe) is dropped
    if (state != m_state || reason != m_reason || wayland != m_wayland) {
        m_state = state;
        m_reason = std::move(reason);
        m_wayland = wayland;
        if (m_kind == Kind::accessibility && state != State::granted)
            log(LogCategory::app).info("Onboarding: accessibility not available - {}", pub(m_reason));
        // Comes before the timer is armed, so a listener that calls stopPolling() here is obeyed.
        Q_EMIT changed();
    }
    // Polling stops for good once the permission is seen.
    if (m_polling && state != State::granted) m_poll.start();
}

void PermissionStepModel::startPolling()
{
    m_polling = true;
    m_poll.stop();
    check();
}

// A probe in flight still reports; apply() then finds m_polling false and arms no timer.
void PermissionStepModel::stopPolling()
{
    m_polling = false;
    m_poll.stop();
}

}  // namespace quilo
