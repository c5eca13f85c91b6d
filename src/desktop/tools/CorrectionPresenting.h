#pragma once

#include "desktop/model/Correction.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>

namespace quilo {

// The correction service's view of its floating picker. Main thread.
class CorrectionPresenting {
public:
    virtual ~CorrectionPresenting() = default;

    virtual bool isVisible() const = 0;
    // A message with a close control.
    virtual void showHint(const QString& text) = 0;
    // The corrections in the order given, the first one highlighted.
    virtual void showPicker(const QList<Correction>& corrections) = 0;
    // The picker gives way to a spinner in the same panel.
    virtual void showLoading() = 0;
    // Closes the panel; never calls onDismiss.
    virtual void dismiss() = 0;
    // Completes once the application that holds the selection has the
    // keyboard again (at once when the panel never took it).
    virtual QCoro::Task<void> keyboardReturned() = 0;

    // Set by the owner: the user closed the panel (Escape, a click outside,
    // a close control), or chose a correction.
    std::function<void()> onDismiss;
    std::function<void(const Correction&)> onCorrectionSelected;
};

}  // namespace quilo
