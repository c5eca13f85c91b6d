#include "desktop/ui/common/TypingPause.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace quilo::ui {

namespace {
constexpr const char* kWaiting = "quiloWaitsForTypingPause";

// When a key last went down or up in a window of the program, and which
// window it went to: every key event passes the application's filters before
// it reaches its widget.
class TypingWatch : public QObject {
public:
    using QObject::QObject;

    // How long ago; none when no key has been typed yet.
    std::optional<std::chrono::milliseconds> sinceLastKey() const
    {
        if (!m_last.isValid()) return std::nullopt;
        return std::chrono::milliseconds(m_last.elapsed());
    }
    // The window it went to; null when that window is gone.
    QWidget* lastWindow() const { return m_window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
            m_last.start();
            if (auto* widget = qobject_cast<QWidget*>(watched)) m_window = widget->window();
            break;
        default: break;
        }
        return false;
    }

private:
    QElapsedTimer m_last;
    QPointer<QWidget> m_window;
};

// The window at the top of `widget`'s: a sheet's is the window it belongs to.
const QWidget* topOf(const QWidget* widget)
{
    while (widget->parentWidget()) widget = widget->parentWidget();
    return widget;
}

QPointer<TypingWatch> gWatch;

// Watching starts with the application, so that the key that sets off a
// failure has been seen by the time its window is asked for.
void startWatching()
{
    if (gWatch || !QCoreApplication::instance()) return;
    gWatch = new TypingWatch(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(gWatch);
}
Q_COREAPP_STARTUP_FUNCTION(startWatching)

// How much longer the typing must rest before `box` opens; zero when it
// rests already. Only keys typed into the windows of `box`'s own window (the
// window itself, its sheets) count.
std::chrono::milliseconds restLeft(const QDialog* box)
{
    startWatching();
    const auto since = gWatch ? gWatch->sinceLastKey() : std::nullopt;
    if (!since || *since >= kTypingPause) return std::chrono::milliseconds(0);
    const QWidget* typedIn = gWatch->lastWindow();
    if (!typedIn || topOf(typedIn) != topOf(box)) return std::chrono::milliseconds(0);
    return kTypingPause - *since;
}

void openOrWait(QDialog* box);

void waitFor(QDialog* box, std::chrono::milliseconds left)
{
    QTimer::singleShot(left, box, [box] {
        // Keys the window system has passed on that the program has not
        // handled yet (it may have been held up a while) are typing too:
        // they reach their field first, and then the pause is looked at.
        static bool handling = false;
        if (!handling) {
            const QPointer<QDialog> alive(box);
            handling = true;
            QCoreApplication::processEvents();
            handling = false;
            if (!alive) return;
        }
        openOrWait(box);
    });
}

void openOrWait(QDialog* box)
{
    if (const std::chrono::milliseconds left = restLeft(box); left.count() > 0) {
        log(LogCategory::app)
            .debug("TypingPause: {} waits {} ms for the typing to pause", pub(box->objectName()), pub(left.count()));
        waitFor(box, left);
        return;
    }
    if (box->property(kWaiting).toBool()) log(LogCategory::app).debug("TypingPause: {} opens", pub(box->objectName()));
    box->setProperty(kWaiting, QVariant());
    box->open();
}
}  // namespace

void openWhenTypingPauses(QDialog* box)
{
    box->setProperty(kWaiting, true);
    openOrWait(box);
}

bool waitsForTypingPause(const QWidget* box) { return box && box->property(kWaiting).toBool(); }

}  // namespace quilo::ui
