/*
 * Keeps the shared state of a connection test and runs the test itself as a detached coroutine.
 * Starting a test marks the state as testing, clears the old result and hands the coroutine a
 * cancellation token taken at that moment. The coroutine runs the optional preparation, asks the
 * engine unless that gave an outcome, then writes the settings and the state through guarded
 * pointers, since either may be gone after a wait.
 */
#include "desktop/ai/EngineTestState.h"

#include "core/Log.h"

#include <QPointer>

namespace quilo {

void EngineTestState::setTestResult(std::optional<ConnectionTest> result)
{
    if (result == m_testResult) return;
    m_testResult = std::move(result);
    Q_EMIT changed();
}

void EngineTestState::setTesting(bool testing)
{
    if (testing == m_isTesting) return;
    m_isTesting = testing;
    Q_EMIT changed();
}

void EngineTestState::abandon()
{
    m_abandon.cancel();
    // A cancelled source stays cancelled, so a new one is needed for later tests. Testing is
    // switched off here because the abandoned coroutine returns without touching the state.
    m_abandon = CancellationSource();
    setTesting(false);
}

namespace {

QCoro::Task<void> runConnectionTest(LLMVendor vendor, QPointer<EngineTestState> state, QPointer<AISettings> settings,
                                    QPointer<AIEngine> engine,
                                    std::function<QCoro::Task<std::optional<ConnectionTest>>()> beforeTest,
                                    CancellationToken abandoned)
{
    std::optional<ConnectionTest> early;
    if (beforeTest) {
        // The function lives in this coroutine's frame, which keeps a lambda's captures alive
        // while its own coroutine is suspended.
        auto before = beforeTest();
        early = co_await before;
    }
    if (!engine || abandoned.isCancelled()) co_return;
    ConnectionTest result = early.value_or(ConnectionTest::ok());
    if (!early) {
        auto test = engine->testConnection(vendor, abandoned);
        result = co_await test;
    }
    if (abandoned.isCancelled()) {
        log(LogCategory::ai).info("Connection test of {}: abandoned", pub(vendor.rawValue()));
        co_return;
    }
    log(LogCategory::ai)
        .info("Connection test of {}: {}", pub(vendor.rawValue()),
              pub(result.isOk() ? QStringLiteral("ok") : QStringLiteral("failed")));
    // Done before the state emits `changed`, so its slots run after the vendor was switched.
    if (result.isOk() && settings) settings->setVendor(vendor);
    if (state) {
        state->setTestResult(result);
        state->setTesting(false);
    }
}

}  // namespace

void startConnectionTest(LLMVendor vendor, EngineTestState& state, AISettings& settings, AIEngine& engine,
                         std::function<QCoro::Task<std::optional<ConnectionTest>>()> beforeTest)
{
    state.setTesting(true);
    state.setTestResult(std::nullopt);
    // Not awaited: the test outlives the view that started it.
    runConnectionTest(vendor, QPointer<EngineTestState>(&state), QPointer<AISettings>(&settings),
                      QPointer<AIEngine>(&engine), std::move(beforeTest), state.abandonment());
}

}  // namespace quilo
