#include "desktop/tools/TextReader.h"

#include "core/Async.h"
#include "core/Log.h"
#include "platform/PlatformFactory.h"
#include "platform/selection/SelectedTextSource.h"

#include <QDeadlineTimer>

namespace quilo {

TextReader& TextReader::shared()
{
    static TextReader* instance =
        new TextReader(platform::PlatformFactory::makeSelectedTextSource(), ClipboardService::shared());
    return *instance;
}

TextReader::TextReader(std::shared_ptr<platform::SelectedTextSource> source, ClipboardService& clipboardService,
                       QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_clipboardService(clipboardService)
{}

QCoro::Task<std::optional<QString>> TextReader::readSelectedText(CancellationToken cancel)
{
    QPointer<TextReader> self(this);
    const auto answer = co_await accessibleAnswer();
    if (answer.text && !answer.text->isEmpty()) {
        log(LogCategory::text).debug("TextReader: read via AX API");
        co_return answer.text;
    }
    if (!self || cancel.isCancelled()) co_return std::nullopt;
    // PRIMARY keeps the last selection after the user deselected it, and many
    // editors copy the whole current line on the copy keys when nothing is
    // selected: both only stand in for an application that could not be asked.
    if (answer.answeredNoSelection) {
        log(LogCategory::text)
            .debug("TextReader: the application reports no selection; neither PRIMARY nor the copy keys tried");
        co_return std::nullopt;
    }
    if (auto text = co_await readViaPrimary(); text && !text->isEmpty()) {
        log(LogCategory::text).debug("TextReader: read via PRIMARY selection");
        co_return text;
    }
    if (!self || cancel.isCancelled()) co_return std::nullopt;
    log(LogCategory::text).debug("TextReader: AX failed, falling back to Cmd+C copy");
    co_return co_await readViaCopy(cancel);
}

QCoro::Task<std::optional<QString>> TextReader::readViaAccessibility()
{
    const auto answer = co_await accessibleAnswer();
    co_return answer.text;
}

QCoro::Task<platform::SelectedTextSource::Accessible> TextReader::accessibleAnswer()
{
    using Accessible = platform::SelectedTextSource::Accessible;
    const auto app = m_clipboardService.frontmost().frontmostApplication();
    if (!app) {
        log(LogCategory::text).debug("TextReader AX: no frontmost app");
        co_return Accessible{};
    }
    log(LogCategory::text)
        .debug("TextReader AX: frontmost app = {} pid={}", app->name.isEmpty() ? QStringLiteral("?") : app->name,
               app->processId);
    if (app->processId <= 0) {
        log(LogCategory::text).debug("TextReader AX: no focused element ({})", pub(QStringLiteral("no process id")));
        co_return Accessible{};
    }
    auto result = co_await m_source->accessibleSelection(app->processId);
    if (!result.text) {
        if (result.focusedElement)
            log(LogCategory::text).debug("TextReader AX: kAXSelectedTextAttribute failed ({})", pub(result.failure));
        else
            log(LogCategory::text).debug("TextReader AX: no focused element ({})", pub(result.failure));
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> TextReader::readViaPrimary()
{
    auto& frontmost = m_clipboardService.frontmost();
    const auto app = frontmost.frontmostApplication();
    if (!app || app->clientMask == 0) co_return std::nullopt;
    const quint64 owner = co_await m_source->primaryOwner();
    // PRIMARY of another window is some older selection, not what the user
    // is looking at now.
    if (owner == 0 || frontmost.clientOf(owner) != app->clientMask) {
        log(LogCategory::text).debug("TextReader: PRIMARY selection is not the active window's");
        co_return std::nullopt;
    }
    co_return co_await m_source->primaryText();
}

QCoro::Task<std::optional<QString>> TextReader::readViaCopy(CancellationToken cancel)
{
    QPointer<TextReader> self(this);
    auto& service = m_clipboardService;
    auto& clipboard = service.clipboard();
    co_await service.transactions().acquire();
    ClipboardTransactionQueue::Turn turn(service.transactions());
    if (!self || cancel.isCancelled()) co_return std::nullopt;

    const platform::ClipboardSnapshot saved = co_await clipboard.snapshot();
    if (!self || cancel.isCancelled()) co_return std::nullopt;
    ClipboardService::noteUnsavedContent(saved);
    // Copying needs an emptied clipboard, and this one could not be put back.
    if (saved.contentUnknown()) {
        log(LogCategory::text).debug("TextReader: the clipboard could not be saved; not copying the selection");
        co_return std::nullopt;
    }

    auto& frontmost = service.frontmost();
    const auto app = frontmost.frontmostApplication();
    // Only the application that got the copy keys counts as having copied: a
    // clipboard manager refilling the emptied clipboard owns it too, with the
    // user's old content. Like a paste request, any client but this process
    // counts when the application's client is unknown.
    const quint64 copier = app ? app->clientMask : 0;
    const auto copied = [&clipboard, &frontmost, copier] {
        const quint64 owner = clipboard.foreignOwner();
        return owner != 0 && (copier == 0 || frontmost.clientOf(owner) == copier);
    };
    clipboard.clear();
    std::optional<QString> text;
    if (auto posted = service.injector().postChord(platform::EditChord::copy, app ? app->chordTarget() : QString());
        posted) {
        const QDeadlineTimer deadline(m_copyWait);
        while (!copied() && !deadline.hasExpired() && !cancel.isCancelled()) {
            co_await sleepFor(kCopyPollInterval);
        }
        if (copied()) text = co_await clipboard.readText();
    } else {
        log(LogCategory::text).debug("TextReader: copy keys not sent: {}", pub(posted.error()));
    }
    clipboard.clear();
    service.restore(saved);
    co_return text;
}

}  // namespace quilo
