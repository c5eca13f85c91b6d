#pragma once

#include "core/Cancellation.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "intelligence/LLMAdapter.h"

#include <QObject>
#include <optional>

namespace quilo {

// The connection-test state that a view embedding the engine panes owns and
// shares with the pane it shows: the last outcome and whether a test runs.
// Main thread.
class EngineTestState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<ConnectionTest>& testResult() const { return m_testResult; }
    bool isTesting() const { return m_isTesting; }
    void setTestResult(std::optional<ConnectionTest> result);
    void setTesting(bool testing);

    // The owner may give up the test in flight (the user moved on): it is
    // cancelled down to the transport, and its answer stores nothing and
    // reaches no one. Tests started later are not affected.
    void abandon();
    // What a test started now watches for `abandon`.
    CancellationToken abandonment() const { return m_abandon.token(); }

Q_SIGNALS:
    void changed();

private:
    std::optional<ConnectionTest> m_testResult;
    bool m_isTesting = false;
    CancellationSource m_abandon;
};

// Marks `state` as testing, tests `vendor` with its stored configuration and,
// when the answer is `ok`, makes it the chosen vendor. The test is not tied to
// any view: it runs to its end, stores the vendor on success even when the
// view or `state` has gone, and writes `state` only while it exists.
// `beforeTest` runs first (pending field writes to wait for); when it gives
// an outcome, that is the test's outcome and the vendor is not asked.
void startConnectionTest(LLMVendor vendor, EngineTestState& state, AISettings& settings, AIEngine& engine,
                         std::function<QCoro::Task<std::optional<ConnectionTest>>()> beforeTest = {});

}  // namespace quilo
