#pragma once

#include <QRect>

namespace quilo {

// The floating window that shows the dictation panel, as its presenter drives
// it. The real one is DictationPanelWindow; logic tests use a fake.
class DictationPanelSurface {
public:
    virtual ~DictationPanelSurface() = default;
    // The height the content needs, before the window has a size.
    virtual int fittingHeight() const = 0;
    virtual QRect frame() const = 0;
    virtual void setFrame(const QRect& frame) = 0;
    // Whether clicks land on the panel or pass through to what is below it.
    virtual void setAcceptsMouse(bool accepts) = 0;
    // Shows the panel with its opening animation, without taking the focus.
    virtual void present() = 0;
    // Lets the panel fade out and go away; the surface deletes itself then.
    // The presenter forgets it right after this call.
    virtual void close() = 0;
};

}  // namespace quilo
