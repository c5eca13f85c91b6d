/*
 * Lets presenter tests run without real time or real windows. The fake clock keeps scheduled calls
 * in a list and runs them from advance(), on the caller's stack; the fake surface records what it
 * is told; the fixture hands both to a real ToastManager. A test sets the screen and the next
 * window's height, acts on the manager, advances the clock and then reads the surfaces.
 */
#pragma once

#include "desktop/pipeline/PanelClock.h"
#include "desktop/ui/panels/DictationPanelSurface.h"
#include "desktop/ui/panels/ToastManager.h"

#include <QList>
#include <algorithm>
#include <memory>
#include <vector>

namespace quilo::test {

// A clock whose time moves only when the test says so.
class FakePanelClock : public PanelClock {
public:
    QDateTime now() const override { return m_start.addMSecs(m_elapsed); }

    std::unique_ptr<ScheduledCall> callAfter(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        // The list and the returned handle share the entry, so either may go first. The caller
        // must keep the handle: destroying it cancels the call.
        auto entry = std::make_shared<Entry>(Entry{m_elapsed + delay.count(), m_sequence++, std::move(action), true});
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Moves time on by `ms`, running every call that falls due on the way, in order.
    void advance(qint64 ms)
    {
        const qint64 target = m_elapsed + ms;
        for (;;) {
            // Repeated on each round, because the action just run may have cancelled others.
            std::erase_if(m_entries, [](const auto& e) { return !e->alive; });
            auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
                // Calls due at the same moment run in the order they were scheduled.
                return a->due != b->due ? a->due < b->due : a->sequence < b->sequence;
            });
            if (next == m_entries.end() || (*next)->due > target) break;
            auto entry = *next;
            // Removed before it runs, since the action may schedule more calls and so reallocate
            // the list. Such calls run in the same advance if due: in advance(100), a call at 40
            // that asks for 50 more also gets its turn, at 90.
            m_entries.erase(next);
            // An entry scheduled with a negative delay is already overdue; the maximum keeps time
            // from running backwards.
            m_elapsed = std::max(m_elapsed, entry->due);
            entry->alive = false;
            auto action = entry->action;
            action();
        }
        m_elapsed = target;
    }

    int pending() const
    {
        // Cancelled entries stay in the list until the next advance, so the size alone would count
        // too many.
        return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->alive; }));
    }

private:
    struct Entry {
        qint64 due;
        quint64 sequence;
        std::function<void()> action;
        bool alive;
    };
    struct Handle : ScheduledCall {
        explicit Handle(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {}
        ~Handle() override { entry->alive = false; }
        std::shared_ptr<Entry> entry;
    };

    QDateTime m_start = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    qint64 m_elapsed = 0;
    quint64 m_sequence = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// Records what the presenter does to its window.
class FakePanelSurface : public DictationPanelSurface {
public:
    int fitting = 60;
    QRect currentFrame;
    bool acceptsMouse = true;
    bool presented = false;
    bool closed = false;
    QList<QRect> frames;

    int fittingHeight() const override { return fitting; }
    QRect frame() const override { return currentFrame; }
    void setFrame(const QRect& frame) override
    {
        currentFrame = frame;
        frames << frame;
    }
    void setAcceptsMouse(bool accepts) override { acceptsMouse = accepts; }
    void present() override { presented = true; }
    void close() override { closed = true; }
};

// A presenter on the fake clock, a 1280 x 800 screen with a 28 px top bar,
// and fake windows that the fixture keeps.
struct PresenterFixture {
    std::shared_ptr<FakePanelClock> clock = std::make_shared<FakePanelClock>();
    std::optional<QRect> screen = QRect(0, 28, 1280, 772);
    int nextFitting = 60;
    // Owns the windows, since the manager gets plain pointers. Declared before the manager, it
    // outlives it, and closed windows stay here for inspection.
    std::vector<std::unique_ptr<FakePanelSurface>> surfaces;
    ToastManager manager{clock, [this] { return screen; },
                         [this](std::shared_ptr<DictationPanelViewModel>) -> DictationPanelSurface* {
                             auto surface = std::make_unique<FakePanelSurface>();
                             surface->fitting = nextFitting;
                             surfaces.push_back(std::move(surface));
                             return surfaces.back().get();
                         }};

    // The cast holds because the factory above creates no other kind of surface.
    FakePanelSurface* surface() const { return static_cast<FakePanelSurface*>(manager.panel()); }
};

}  // namespace quilo::test
