#pragma once

#include "core/Cancellation.h"
#include "desktop/pipeline/ClipboardService.h"
#include "platform/selection/SelectedTextSource.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

namespace quilo {

// The text selected in the frontmost application: through the accessibility
// bus, else (only when that bus could not answer at all) the PRIMARY selection
// when the active window owns it, else by copying it (the user's clipboard is
// put back afterwards).
class TextReader : public QObject {
    Q_OBJECT
public:
    static constexpr auto kCopyWait = std::chrono::milliseconds(200);
    static constexpr auto kCopyPollInterval = std::chrono::milliseconds(10);

    static TextReader& shared();

    TextReader(std::shared_ptr<platform::SelectedTextSource> source, ClipboardService& clipboardService,
               QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> readSelectedText(CancellationToken cancel = {});
    QCoro::Task<std::optional<QString>> readViaAccessibility();
    QCoro::Task<std::optional<QString>> readViaPrimary();
    QCoro::Task<std::optional<QString>> readViaCopy(CancellationToken cancel = {});

    // How long the copy keys' answer is waited for. A test whose receiving
    // application runs on a loaded machine gives it longer.
    void setCopyWait(std::chrono::milliseconds wait) { m_copyWait = wait; }

private:
    // The accessibility path's answer: the text, or whether it said that nothing is selected.
    QCoro::Task<platform::SelectedTextSource::Accessible> accessibleAnswer();

    std::shared_ptr<platform::SelectedTextSource> m_source;
    ClipboardService& m_clipboardService;
    std::chrono::milliseconds m_copyWait = kCopyWait;
};

}  // namespace quilo
