#pragma once

#include "desktop/model/ModelContext.h"

#include <QPointer>

namespace quilo {

// The signal half of a live query (templates cannot carry Qt signals).
class LiveQueryBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // The results or the error changed.
    void resultsChanged();
};

// A fetch that stays current: it runs once at construction and again after
// every save that changes its model, and announces real changes only. What it
// holds is shown to the user, so one row that cannot be read is left out (and
// logged) rather than hiding every other one.
template <PersistentModel T>
class LiveQuery : public LiveQueryBase {
public:
    LiveQuery(ModelContext& context, FetchDescriptor<T> descriptor = {}, QObject* parent = nullptr)
        : LiveQueryBase(parent), m_context(&context), m_descriptor(std::move(descriptor))
    {
        m_descriptor.skipUndecodable = true;
        connect(&context, &ModelContext::modelChanged, this, [this](ModelKind kind) {
            if (kind == T::kind) refresh();
        });
        load();
    }

    const QList<T>& results() const { return m_results; }
    // Set while the last fetch failed (the store refused the read); the results are then empty.
    const std::optional<StoreError>& error() const { return m_error; }

    void refresh()
    {
        const QList<T> oldResults = m_results;
        const bool hadError = m_error.has_value();
        load();
        if (oldResults != m_results || hadError != m_error.has_value()) Q_EMIT resultsChanged();
    }

private:
    void load()
    {
        if (!m_context) return;
        auto rows = m_context->template fetch<T>(m_descriptor);
        if (rows) {
            m_results = std::move(*rows);
            m_error.reset();
        } else {
            m_results.clear();
            m_error = rows.error();
        }
    }

    QPointer<ModelContext> m_context;
    FetchDescriptor<T> m_descriptor;
    QList<T> m_results;
    std::optional<StoreError> m_error;
};

}  // namespace quilo
