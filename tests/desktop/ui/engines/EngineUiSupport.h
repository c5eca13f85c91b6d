#pragma once

#include "core/Async.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/ui/engines/EngineContext.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/secrets/FakeSecretStore.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <gtest/gtest.h>

namespace quilo::test {

// A clock whose pauses last until the test lets them end (or they are cancelled).
struct FakeClock {
    struct Pause {
        std::chrono::milliseconds duration;
        bool released = false;
    };
    std::shared_ptr<QList<Pause>> pauses = std::make_shared<QList<Pause>>();

    // The pause is a coroutine of its own: it may outlive the pane (and the
    // function object) that started it, so it keeps what it needs in its frame.
    static QCoro::Task<bool> pause(std::shared_ptr<QList<Pause>> list, std::chrono::milliseconds d,
                                   CancellationToken cancel)
    {
        const qsizetype index = list->size();
        list->append({d, false});
        while (!list->at(index).released && !cancel.isCancelled()) co_await sleepFor(std::chrono::milliseconds(2));
        const bool ended = !cancel.isCancelled();
        co_return ended;
    }
    CancellableSleep sleeper() const
    {
        auto list = pauses;
        return
            [list](std::chrono::milliseconds d, CancellationToken cancel) { return pause(list, d, std::move(cancel)); };
    }
    int count(std::chrono::milliseconds d) const
    {
        return int(std::count_if(pauses->begin(), pauses->end(), [d](const Pause& p) { return p.duration == d; }));
    }
    // Ends the oldest running pause of this length; false when there is none.
    bool release(std::chrono::milliseconds d)
    {
        for (Pause& p : *pauses)
            if (p.duration == d && !p.released) return p.released = true;
        return false;
    }
};

// An Ollama server whose answers the test holds back: while the gate is
// closed a probe stays in flight (a check that takes its time), and it
// answers `answer` once the gate opens.
struct OllamaProbeGate {
    struct State {
        bool open = true;
        int started = 0;
        OllamaService::Status answer = OllamaService::Status::notDetected();
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    static QCoro::Task<OllamaService::Status> probe(std::shared_ptr<State> s)
    {
        ++s->started;
        while (!s->open) co_await sleepFor(std::chrono::milliseconds(2));
        co_return s->answer;
    }
    OllamaRecoveryModel::ProbeAction action() const
    {
        auto s = state;
        return [s] { return probe(s); };
    }
};

// Vendor settings over in-memory preferences and secrets, and an engine on them.
struct EngineUiFixture : ::testing::Test {
    platform::FakePreferences preferences;
    platform::FakeSecretStore secrets;
    KeychainStore keychain{secrets};
    std::unique_ptr<AISettings> settings = std::make_unique<AISettings>(preferences, keychain);
    std::unique_ptr<AIEngine> engine = std::make_unique<AIEngine>(*settings);

    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under scripts/with-test-session";
    }
    void TearDown() override
    {
        // Windows (sheets, alerts) may belong to other windows: delete each that is left.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows.append(w);
        for (const QPointer<QWidget>& w : windows) delete w.data();
        waitUntil([] { return !backgroundWorkRunning(); });
        waitForBackgroundWork();
    }

    ui::EngineContext context(OllamaRecoveryModel::Actions ollama = {})
    {
        ui::EngineContext c;
        c.settings = settings.get();
        c.engine = engine.get();
        c.ollamaActions = [ollama] { return ollama; };
        c.onDeviceAvailability = [] { return AppleIntelligenceAdapter::availability(); };
        return c;
    }

    template <typename T>
    static T* child(QWidget* root, const QString& name)
    {
        T* found = root->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << "no " << name.toStdString();
        return found;
    }
    static bool shown(QWidget* root, const QString& name)
    {
        QCoreApplication::processEvents();  // widgets added to a shown parent appear at the next turn
        QWidget* w = root->findChild<QWidget*>(name);
        return w && w->isVisibleTo(root);
    }
    static void click(QWidget* root, const QString& name)
    {
        auto* button = child<QAbstractButton>(root, name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(root)) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }
};

}  // namespace quilo::test
