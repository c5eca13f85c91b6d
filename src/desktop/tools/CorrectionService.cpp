/*
 * Replaces the selected text with a corrected version. trigger checks that the work is possible,
 * readAndPresent reads the selection and opens the picker, and a choice goes through apply to
 * rewrite, which asks the engine, closes the panel and pastes. One task at a time is held in
 * m_task, and its generation number tells a coroutine resuming from a wait whether the work is
 * still its own. A coroutine checks that number before it opens the picker or pastes, so overtaken
 * work stops without effect.
 */
#include "desktop/tools/CorrectionService.h"

#include "core/Async.h"
#include "core/Graphemes.h"
#include "core/Log.h"
#include "core/NaturalOrder.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/pipeline/SoundService.h"
#include "desktop/text/Strings.h"
#include "desktop/tools/TextReader.h"

namespace quilo {

namespace {

// Until the UI installs the real picker: a panel that never shows, so that the
// service stays usable (and testable) without a display.
class HeadlessCorrectionPanel final : public CorrectionPresenting {
public:
    bool isVisible() const override { return false; }
    void showHint(const QString&) override {}
    void showPicker(const QList<Correction>&) override {}
    void showLoading() override {}
    void dismiss() override {}
    QCoro::Task<void> keyboardReturned() override { co_return; }
};

// Borrowed: nothing here deletes it. Null selects the headless panel.
CorrectionPresenting* g_sharedPanel = nullptr;

// The service holds its panel by reference and cannot be pointed at another one. This proxy gives
// it a fixed object and looks up the real panel at each call, so a panel can be installed or
// replaced after the service exists.
class PanelProxy final : public CorrectionPresenting {
public:
    CorrectionPresenting& target() const
    {
        static HeadlessCorrectionPanel headless;
        return g_sharedPanel ? *g_sharedPanel : static_cast<CorrectionPresenting&>(headless);
    }
    bool isVisible() const override { return target().isVisible(); }
    void showHint(const QString& text) override
    {
        // Repeated before each show, because the target may have changed since the last one and
        // would not have the callbacks yet.
        sync();
        target().showHint(text);
    }
    void showPicker(const QList<Correction>& list) override
    {
        sync();
        target().showPicker(list);
    }
    void showLoading() override
    {
        sync();
        target().showLoading();
    }
    void dismiss() override { target().dismiss(); }
    QCoro::Task<void> keyboardReturned() override { return target().keyboardReturned(); }

private:
    // The callbacks live on the proxy; the real panel calls them through it.
    void sync()
    {
        // Reads the proxy's own onDismiss when called, so a handler assigned later takes effect
        // without another sync. Capturing this needs no guard, since shared() never deletes the
        // proxy.
        target().onDismiss = [this] {
            if (onDismiss) onDismiss();
        };
        target().onCorrectionSelected = [this](const Correction& c) {
            if (onCorrectionSelected) onCorrectionSelected(c);
        };
    }
};

}  // namespace

CorrectionService::CorrectionService(CorrectionPresenting& panel, Services services, QObject* parent)
    : QObject(parent), m_panel(panel), m_services(std::move(services))
{}

CorrectionService::~CorrectionService() { cancelTask(); }

void CorrectionService::setSharedPanel(CorrectionPresenting* panel) { g_sharedPanel = panel; }

CorrectionService& CorrectionService::shared()
{
    // Both objects are made on the first call and never deleted, so no destructor of theirs runs
    // while the program's statics are torn down. The lambdas look up their services only when
    // called.
    static PanelProxy* proxy = new PanelProxy;
    static CorrectionService* instance = new CorrectionService(
        *proxy,
        Services{
            [] { return HotKeyManager::shared().accessibilityTrust().check().trusted; },
            [] { return AIEngine::shared().isConfigured(); },
            [](CancellationToken cancel) { return TextReader::shared().readSelectedText(cancel); },
            [](QString system, QString text, CancellationToken cancel) {
                return AIEngine::shared().generate(std::move(system), std::move(text), cancel);
            },
            [](QString text, CancellationToken cancel) {
                return ClipboardService::shared().insertText(std::move(text), true, cancel);
            },
            [] { SoundService::shared().playBasso(); },
            [](double delay) { SoundService::shared().playGlass(delay); },
        });
    return *instance;
}

void CorrectionService::cancelTask()
{
    // Work in flight holds a token from this source, so it must be signalled before the handle is
    // dropped. With the handle gone, isCurrent is false for the old generation as well.
    if (m_task) m_task->source.cancel();
    m_task.reset();
}

CorrectionService::TaskHandle& CorrectionService::startTask()
{
    cancelTask();
    m_task.emplace();
    // A fresh number for each task keeps a late coroutine from taking its successor's task for its
    // own.
    m_task->generation = m_nextGeneration++;
    return *m_task;
}

bool CorrectionService::isCurrent(quint64 generation) const
{
    return m_task && m_task->generation == generation && !m_task->source.isCancelled();
}

void CorrectionService::endTask(quint64 generation)
{
    // A task that has been replaced must not clear the one that followed it, hence the comparison.
    // finished is emitted in either case.
    if (m_task && m_task->generation == generation) m_task.reset();
    Q_EMIT finished();
}

void CorrectionService::installHintDismissal()
{
    QPointer<CorrectionService> self(this);
    // Replaces the handler that an earlier picker may have left, which would also emit finished. A
    // hint has no work behind it, since trigger cancels that first, so dropping the handle is
    // enough. The guarded pointer covers a panel that outlives the service.
    m_panel.onDismiss = [self] {
        if (self) self->m_task.reset();
    };
}

void CorrectionService::trigger()
{
    if (m_panel.isVisible()) {
        // Alt+Space again closes the picker and abandons a rewrite in flight.
        cancelTask();
        // dismiss does not call onDismiss, so the cancelling has to be done here as well.
        m_panel.dismiss();
        return;
    }
    // Work can be running with the panel hidden, during the read or between closing the spinner
    // and the paste; it is stopped here.
    cancelTask();
    if (!m_services.accessibilityTrusted()) {
        // X11 has no permission prompt to offer: say what is missing instead.
        log(LogCategory::corrections).error("CorrectionService: no accessibility permission");
        installHintDismissal();
        m_panel.showHint(uiText("correction_needs_accessibility_hint"));
        return;
    }
    if (!m_services.engineConfigured()) {
        log(LogCategory::corrections).info("CorrectionService: no AI engine configured, showing setup hint");
        installHintDismissal();
        m_panel.showHint(uiText("correction_needs_ai_hint"));
        return;
    }
    QList<Correction> corrections = fetchEnabledCorrections();
    if (corrections.isEmpty()) {
        log(LogCategory::corrections).info("CorrectionService: no corrections configured, showing hint");
        installHintDismissal();
        m_panel.showHint(uiText("correction_empty_hint"));
        return;
    }
    TaskHandle& task = startTask();
    // The coroutine runs at once up to its first real wait and may clear m_task before it returns,
    // so task must not be used after this call.
    readAndPresent(std::move(corrections), task.generation, task.source.token());
}

QList<Correction> CorrectionService::fetchEnabledCorrections() const
{
    // A missing container and a failed fetch both give an empty list, which trigger answers with
    // the same hint as having no corrections.
    if (!m_container) return {};
    FetchDescriptor<Correction> descriptor;
    descriptor.predicate = [](const Correction& c) { return c.isEnabled; };
    descriptor.sortBy = [](const Correction& a, const Correction& b) { return naturalLess(a.name, b.name); };
    descriptor.skipUndecodable = true;  // one damaged row must not take every other correction away
    auto rows = m_container->mainContext().fetch(descriptor);
    if (!rows) {
        log(LogCategory::corrections).error("fetchEnabledCorrections: failed - {}", rows.error());
        return {};
    }
    return *rows;
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references could dangle after the first wait.
QCoro::Task<void> CorrectionService::readAndPresent(QList<Correction> corrections, quint64 generation,
                                                    CancellationToken cancel)
{
    // Becomes null if the service is destroyed during the wait, so it is tested before any member
    // is touched.
    QPointer<CorrectionService> self(this);
    const std::optional<QString> text = co_await m_services.readSelection(cancel);
    // A read overtaken by Alt+Space or a dismissal never opens the picker.
    if (!self || !self->isCurrent(generation)) co_return;
    // No selection ends the task quietly, with no panel and no sound.
    if (!text || text->isEmpty()) {
        log(LogCategory::corrections).debug("CorrectionService: no text selected");
        endTask(generation);
        co_return;
    }
    log(LogCategory::corrections).debug("CorrectionService: read {} chars", pub(graphemeCount(*text)));
    // Serves the picker and later the spinner. It emits finished itself, because a cancelled
    // rewrite returns without reaching endTask.
    m_panel.onDismiss = [self] {
        if (!self) return;
        self->cancelTask();
        self->m_panel.dismiss();
        Q_EMIT self->finished();
    };
    // The callback keeps its own copy, since this coroutine and its locals are gone once the
    // picker is up.
    const QString selected = *text;
    m_panel.onCorrectionSelected = [self, selected](const Correction& correction) {
        if (self) self->apply(correction, selected);
    };
    // The task stays open while the user chooses: a choice replaces it and a dismissal cancels it.
    m_panel.showPicker(corrections);
}

void CorrectionService::apply(const Correction& correction, const QString& text)
{
    // Takes over from the reading task with a new number, so if a second choice arrives, the first
    // rewrite finds itself outdated and pastes nothing.
    TaskHandle& task = startTask();
    rewrite(correction, text, task.generation, task.source.token());
}

QCoro::Task<void> CorrectionService::rewrite(Correction correction, QString text, quint64 generation,
                                             CancellationToken cancel)
{
    QPointer<CorrectionService> self(this);
    // Comes before the first wait, so the spinner replaces the picker within the same call as the
    // choice.
    m_panel.showLoading();
    const QString system = AIEngine::correctionPrompt(correction.prompt);
    // The selection goes out exactly as it was read; only the answer is trimmed.
    const auto answer = co_await m_services.generate(system, text, cancel);
    // Closed or replaced meanwhile: nothing is pasted and nothing sounds.
    if (!self || !self->isCurrent(generation)) co_return;
    if (!answer) {
        log(LogCategory::corrections).error("CorrectionService: error - {}", answer.error());
        m_panel.dismiss();
        m_services.playBasso();
        endTask(generation);
        co_return;
    }
    const QString corrected = answer->trimmed();
    // An answer of nothing but whitespace ends up here; inserting it would wipe out the selected
    // text.
    if (corrected.isEmpty()) {
        log(LogCategory::corrections)
            .error("CorrectionService: engine returned empty text, leaving the selection alone");
        m_panel.dismiss();
        m_services.playBasso();
        endTask(generation);
        co_return;
    }
    log(LogCategory::corrections)
        .info("CorrectionService: got corrected text ({} chars)", pub(graphemeCount(corrected)));
    m_panel.dismiss();
    // The paste needs the other application to have the keyboard, so the panel closes first and
    // the hand-over is awaited. A trigger during this wait or the next finds the panel closed and
    // cancels this task, which is why ownership is tested after both.
    co_await m_panel.keyboardReturned();
    if (!self || !self->isCurrent(generation)) co_return;
    co_await sleepFor(kPasteDelay);
    if (!self || !self->isCurrent(generation)) co_return;
    const auto outcome = co_await m_services.insert(corrected, cancel);
    // Only the service's existence is tested now. The insertion has already been attempted, so its
    // outcome decides the sound even if the task was replaced meanwhile.
    if (!self) co_return;
    log(LogCategory::corrections).debug("CorrectionService: replaced text");
    // An acknowledged paste gets the success sound and a cancelled one stays silent; any other
    // outcome gets the failure sound.
    if (outcome == ClipboardService::InsertOutcome::acknowledged)
        m_services.playGlass(kGlassDelaySeconds);
    else if (outcome != ClipboardService::InsertOutcome::cancelled)
        m_services.playBasso();
    endTask(generation);
}

}  // namespace quilo
