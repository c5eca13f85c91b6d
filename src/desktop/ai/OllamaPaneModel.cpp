/*
 * Probes the local Ollama server at intervals and keeps the stored model name among those it
 * lists. pollStatus, probeOnce and start note the recovery model's status, await its work, then
 * hand the old status to handleStatusChange, which reads the new one itself. This object may be
 * gone after a wait, so a QPointer is checked before it is used again.
 */
#include "desktop/ai/OllamaPaneModel.h"

#include "platform/workspace/UrlOpener.h"

#include <QPointer>

namespace quilo {

OllamaPaneModel::OllamaPaneModel(AISettings& settings, AIEngine& engine, EngineTestState& testState,
                                 OllamaRecoveryModel& recovery, QObject* parent)
    : QObject(parent), m_settings(&settings), m_engine(&engine), m_testState(&testState), m_recovery(&recovery)
{}

OllamaPaneModel::~OllamaPaneModel() { stopPolling(); }

// No stored name means the first listed model. A stored name that is not listed gives none rather
// than the first, whereas pickerSelection still returns that name.
std::optional<OllamaModel> OllamaPaneModel::selectedModel(const QList<OllamaModel>& models) const
{
    QString name = m_settings->ollamaModel();
    if (name.isEmpty()) {
        if (models.isEmpty()) return std::nullopt;
        name = models.first().name;
    }
    for (const OllamaModel& model : models)
        if (model.name == name) return model;
    return std::nullopt;
}

QString OllamaPaneModel::pickerSelection(const QList<OllamaModel>& models) const
{
    if (!m_settings->ollamaModel().isEmpty()) return m_settings->ollamaModel();
    return models.isEmpty() ? QString() : models.first().name;
}

void OllamaPaneModel::setPickerSelection(const QString& name) { m_settings->setOllamaModel(name); }

bool OllamaPaneModel::showsSmallModelWarning(const QList<OllamaModel>& models) const
{
    const std::optional<OllamaModel> model = selectedModel(models);
    // An unknown parameter count gives no warning, nor does one exactly at the threshold.
    return model && model->parameterBillions && *model->parameterBillions < OllamaService::smallModelThresholdBillions;
}

bool OllamaPaneModel::isInUse() const { return m_settings->vendor() == LLMVendor::ollama && m_engine->isConfigured(); }

void OllamaPaneModel::handleStatusChange(const std::optional<OllamaService::Status>& previous)
{
    const auto& status = m_recovery->status();
    // While the server is not ready, the stored model and the last test result both stay as they
    // are.
    if (!status || status->kind != OllamaService::Status::Kind::ready) return;
    if (previous != status) m_testState->setTestResult(std::nullopt);
    const QString stored = m_settings->ollamaModel();
    for (const OllamaModel& model : status->models)
        if (model.name == stored && !stored.isEmpty()) return;
    // Reached when the stored name is empty or no longer listed: with "a" stored and "b", "c"
    // listed, "b" is stored. An empty list leaves the name alone.
    if (!status->models.isEmpty()) m_settings->setOllamaModel(status->models.first().name);
}

void OllamaPaneModel::runTest(const QList<OllamaModel>& models)
{
    if (m_settings->ollamaModel().isEmpty() && !models.isEmpty()) m_settings->setOllamaModel(models.first().name);
    startConnectionTest(LLMVendor::ollama, *m_testState, *m_settings, *m_engine);
}

void OllamaPaneModel::startPolling()
{
    if (m_polling) return;
    m_polling.emplace();
    pollStatus(m_polling->token());
}

void OllamaPaneModel::stopPolling()
{
    if (!m_polling) return;
    m_polling->cancel();
    // Dropping the source lets startPolling begin again with a fresh one; the old loop holds its
    // own cancelled token and ends.
    m_polling.reset();
}

QCoro::Task<void> OllamaPaneModel::pollStatus(CancellationToken cancel)
{
    QPointer<OllamaPaneModel> self(this);
    while (self && !cancel.isCancelled()) {
        const std::optional<OllamaService::Status> previous = m_recovery->status();
        co_await m_recovery->probe();
        if (!self || cancel.isCancelled()) co_return;
        handleStatusChange(previous);
        auto pause =
            m_recovery->sleeper()(std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval), cancel);
        const bool slept = co_await pause;
        if (!slept) co_return;
    }
}

void OllamaPaneModel::probeOnce()
{
    QPointer<OllamaPaneModel> self(this);
    // The pointer is a parameter, not a capture: parameters live in the coroutine frame, while
    // captures would go with the lambda when this function returns.
    auto run = [](QPointer<OllamaPaneModel> self) -> QCoro::Task<void> {
        const std::optional<OllamaService::Status> previous = self->m_recovery->status();
        co_await self->m_recovery->probe();
        if (self) self->handleStatusChange(previous);
    };
    run(self);
}

void OllamaPaneModel::start()
{
    QPointer<OllamaPaneModel> self(this);
    auto run = [](QPointer<OllamaPaneModel> self) -> QCoro::Task<void> {
        const std::optional<OllamaService::Status> previous = self->m_recovery->status();
        // Runs without a token, so stopPolling does not end it.
        co_await self->m_recovery->startAndRecover();
        if (self) self->handleStatusChange(previous);
    };
    run(self);
}

void OllamaPaneModel::openOllamaDownloadPage()
{
    if (kDownloadPage.isValid()) platform::UrlOpener::shared().open(kDownloadPage);
}

}  // namespace quilo
