/*
 * Lets a test decide when and how the loads and decodes of a transcription runtime end. The
 * runtime built here makes transcribers that log each call and, while gating is on, put a gate in
 * a queue for their key and wait on it. The finish methods take the oldest unsettled gate of a key
 * and set its result, which the waiting call then returns. Transcribers and the runtime's
 * callbacks refer back to this object, so it has to outlive them.
 */
#pragma once

#include "transcription/FileTranscriber.h"
#include "transcription/SharedResult.h"
#include "transcription/TranscriptionRuntime.h"

#include <QStringList>
#include <deque>
#include <map>
#include <memory>

namespace quilo::test {

// Transcribers whose loads and decodes wait until the test lets them finish, so
// a test can interleave requests to the runtime at will. Everything they are
// asked is written to `calls` ("make K", "prepare K", "unload K", "transcribe K").
class GatedTranscribers {
public:
    using LoadGate = SharedResult<TranscriptionResult<void>>;
    using DecodeGate = SharedResult<TranscriptionResult<QString>>;

    QStringList calls;
    bool gateLoads = true;    // off: loads succeed at once
    bool gateDecodes = true;  // off: decodes answer "text of K" at once
    std::optional<EngineError> makeFailure;
    std::optional<EngineError> readinessFailure;

    // The factory and readiness check of a runtime under test.
    TranscriptionRuntime makeRuntime()
    {
        // Both callbacks read the failure members when called, so a test can change them after the
        // runtime exists.
        return TranscriptionRuntime([this](const TranscriptionRuntime::Resolution&) { return readinessFailure; },
                                    [this](const TranscriptionRuntime::Resolution& r)
                                        -> std::expected<std::shared_ptr<FileTranscriber>, EngineError> {
                                        // Logged before the failure check, so a refused make shows
                                        // in `calls` too.
                                        calls << QStringLiteral("make ") + r.cacheKey();
                                        if (makeFailure) return std::unexpected(*makeFailure);
                                        return std::make_shared<Transcriber>(*this, r.cacheKey());
                                    });
    }

    // The oldest load or decode still waiting, for one key.
    bool hasPendingLoad(const QString& key) const { return pendingCount(m_loads, key) > 0; }
    bool hasPendingDecode(const QString& key) const { return pendingCount(m_decodes, key) > 0; }
    void finishLoad(const QString& key, TranscriptionResult<void> outcome = {})
    {
        finish(m_loads, key, std::move(outcome));
    }
    void finishDecode(const QString& key, TranscriptionResult<QString> outcome)
    {
        finish(m_decodes, key, std::move(outcome));
    }

private:
    class Transcriber final : public FileTranscriber {
    public:
        Transcriber(GatedTranscribers& owner, QString key) : m_owner(owner), m_key(std::move(key)) {}

        QCoro::Task<TranscriptionResult<void>> prepare(CancellationToken cancel) override
        {
            m_owner.calls << QStringLiteral("prepare ") + m_key;
            if (!m_owner.gateLoads) co_return TranscriptionResult<void>();
            LoadGate gate;
            m_owner.m_loads[m_key].push_back(gate);
            // Cancelling settles the gate, so the load ends with Cancelled without the test
            // releasing it. The settled gate stays in its queue, where pendingCount() and finish()
            // pass over it.
            const int id = cancel.onCancel([gate]() mutable {
                if (!gate.isReady()) gate.set(std::unexpected(TranscriptionError(Cancelled{})));
            });
            const auto outcome = co_await gate;
            cancel.removeCallback(id);
            co_return outcome;
        }
        QCoro::Task<void> unload() override
        {
            m_owner.calls << QStringLiteral("unload ") + m_key;
            co_return;
        }
        // No cancellation token comes in here, so a gated decode waits until finishDecode() is
        // called for its key.
        QCoro::Task<TranscriptionResult<QString>> transcribe(QString, std::optional<QString>, bool) override
        {
            m_owner.calls << QStringLiteral("transcribe ") + m_key;
            if (!m_owner.gateDecodes) co_return TranscriptionResult<QString>(QStringLiteral("text of ") + m_key);
            DecodeGate gate;
            m_owner.m_decodes[m_key].push_back(gate);
            co_return co_await gate;
        }

    private:
        GatedTranscribers& m_owner;
        QString m_key;
    };

    template <typename Gate>
    static int pendingCount(const std::map<QString, std::deque<Gate>>& gates, const QString& key)
    {
        const auto it = gates.find(key);
        if (it == gates.end()) return 0;
        int n = 0;
        // Cancelled loads stay queued but have a result: one cancelled and one waiting load count
        // as 1.
        for (const Gate& g : it->second) n += g.isReady() ? 0 : 1;
        return n;
    }
    template <typename Gate, typename Outcome>
    static void finish(std::map<QString, std::deque<Gate>>& gates, const QString& key, Outcome outcome)
    {
        auto& queue = gates[key];
        while (!queue.empty() && queue.front().isReady()) queue.pop_front();
        // With nothing waiting the outcome is dropped, not kept for a later load or decode.
        if (queue.empty()) return;
        Gate gate = queue.front();
        // Taken off the queue before set(), so code that runs in answer to the result no longer
        // finds this gate there.
        queue.pop_front();
        gate.set(std::move(outcome));
    }

    std::map<QString, std::deque<LoadGate>> m_loads;
    std::map<QString, std::deque<DecodeGate>> m_decodes;
};

}  // namespace quilo::test
