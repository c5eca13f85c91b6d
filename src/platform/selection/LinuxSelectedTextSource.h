#pragma once

#include "platform/selection/SelectedTextSource.h"
#include "platform/x11/SelectionConverter.h"

#include <chrono>
#include <memory>

namespace quilo::platform {

// How long one accessibility call, and one whole search, may take before the
// answer counts as "the application did not answer".
struct AccessibilityBounds {
    std::chrono::milliseconds call{300};
    std::chrono::milliseconds search{1000};
};

// AT-SPI over the accessibility bus (plain D-Bus calls on a worker thread,
// each with a time-out, the whole search with a deadline) and the X11
// PRIMARY selection.
class LinuxSelectedTextSource : public SelectedTextSource {
public:
    static constexpr auto kCallTimeout = AccessibilityBounds{}.call;
    static constexpr auto kSearchTimeout = AccessibilityBounds{}.search;
    static constexpr int kMaxVisitedElements = 2000;
    static constexpr auto kPrimaryTimeout = std::chrono::milliseconds(500);

    using Bounds = AccessibilityBounds;

    explicit LinuxSelectedTextSource(Bounds bounds = {});

    QCoro::Task<Accessible> accessibleSelection(qint64 processId) override;
    QCoro::Task<FocusedField> focusedField(qint64 processId, int charactersBeforeCaret) override;
    QCoro::Task<quint64> primaryOwner() override;
    QCoro::Task<std::optional<QString>> primaryText() override;

    // The blocking AT-SPI search, exposed for the worker.
    static Accessible readAccessibleSelection(qint64 processId, Bounds bounds = {});
    static FocusedField readFocusedField(qint64 processId, int charactersBeforeCaret, Bounds bounds = {});

private:
    Bounds m_bounds;
    std::shared_ptr<x11::SelectionConverter> m_converter;
};

}  // namespace quilo::platform
