#pragma once

#include "platform/selection/SelectedTextSource.h"
#include "platform/x11/SelectionConverter.h"

#include <chrono>
#include <memory>

namespace quilo::platform {

// AT-SPI over the accessibility bus (plain D-Bus calls on a worker thread,
// each with a time-out, the whole search with a deadline) and the X11
// PRIMARY selection.
class LinuxSelectedTextSource : public SelectedTextSource {
public:
    static constexpr auto kCallTimeout = std::chrono::milliseconds(300);
    static constexpr auto kSearchTimeout = std::chrono::milliseconds(1000);
    static constexpr int kMaxVisitedElements = 2000;
    static constexpr auto kPrimaryTimeout = std::chrono::milliseconds(500);

    LinuxSelectedTextSource();

    QCoro::Task<Accessible> accessibleSelection(qint64 processId) override;
    QCoro::Task<FocusedField> focusedField(qint64 processId, int charactersBeforeCaret) override;
    QCoro::Task<quint64> primaryOwner() override;
    QCoro::Task<std::optional<QString>> primaryText() override;

    // The blocking AT-SPI search, exposed for the worker.
    static Accessible readAccessibleSelection(qint64 processId);
    static FocusedField readFocusedField(qint64 processId, int charactersBeforeCaret);

private:
    std::shared_ptr<x11::SelectionConverter> m_converter;
};

}  // namespace quilo::platform
