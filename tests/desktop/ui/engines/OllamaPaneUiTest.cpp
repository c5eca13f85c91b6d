#include "EngineUiSupport.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/LayoutAudit.h"
#include "desktop/ui/engines/AIEngineSheet.h"
#include "desktop/ui/engines/OllamaPane.h"
#include "desktop/ui/setup/SetupFormat.h"
#include "platform/workspace/OllamaLauncher.h"
#include "platform/workspace/UrlOpener.h"
#include "support/LocalHttpServer.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace quilo;
using namespace quilo::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kRecoveryPause = 500ms;
constexpr auto kPollPause = 2000ms;

// A local Ollama server (its tags list), an `ollama` stub that records its
// arguments, and a fake clock for the pane's and the start's pauses.
class OllamaPaneUiTest : public EngineUiFixture {
protected:
    void SetUp() override
    {
        EngineUiFixture::SetUp();
        platform::UrlOpener::setShared(&opener);
        server.setHandler([this](const RecordedRequest& request) {
            if (request.path != "/api/tags" || !running) return ScriptedReply::json(503, "{}");
            return ScriptedReply::json(200, tags);
        });
    }
    void TearDown() override
    {
        EngineUiFixture::TearDown();
        platform::UrlOpener::setShared(nullptr);
    }

    OllamaRecoveryModel::Actions actions()
    {
        OllamaRecoveryModel::Actions a;
        const QString base = server.baseUrl();
        a.probe = [base] { return OllamaService::status(base); };
        a.start = [this]() -> QCoro::Task<bool> {
            const bool started = launchOllamaApplication(launcher);
            co_return started;
        };
        a.installationCheck = [this] { return launcher.executablePath().has_value(); };
        a.sleep = clock.sleeper();
        return a;
    }
    void installStub()
    {
        const QString path = bin.filePath(QStringLiteral("ollama"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '%1'; done\necho >> '%1'\n")
                       .arg(record())
                       .toUtf8());
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    QString record() const { return bin.filePath(QStringLiteral("argv.txt")); }
    QString recorded() const
    {
        QFile file(record());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    int tagRequests() const
    {
        int n = 0;
        for (const RecordedRequest& r : server.requests()) n += r.path == "/api/tags";
        return n;
    }

    // The object names Tab stops at, from the Ollama tab to Done.
    static void tabFromTheOllamaTabToDone(QWidget* sheet, QStringList& names)
    {
        QWidget* start = child<QWidget>(sheet, QStringLiteral("setup.tab.2"));
        start->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return start->hasFocus(); }));
        for (int i = 0; i < 10 && QApplication::focusWidget(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
            if (names.last() == QLatin1String("aiSheet.done")) break;
        }
    }

    LocalHttpServer server;
    QTemporaryDir bin;
    platform::LinuxOllamaLauncher launcher{QStringList{bin.path()}};
    platform::FakeUrlOpener opener;
    FakeClock clock;
    bool running = false;
    QByteArray tags = R"({"models":[
        {"name":"small:3b","size":2000000000,"details":{"parameter_size":"3.2B"}},
        {"name":"big:14b","size":9000000000,"details":{"parameter_size":"14B"}}]})";
};

}  // namespace

TEST_F(OllamaPaneUiTest, DetectsTheServerStartsOllamaAndListsItsModels)
{
    auto* sheet = new ui::AIEngineSheet(context(actions()));
    sheet->show();
    click(sheet, QStringLiteral("setup.tab.2"));
    ASSERT_EQ(sheet->pane(), LLMVendor::Pane::ollama);
    EXPECT_TRUE(shown(sheet, QStringLiteral("ollama.looking")) || tagRequests() > 0);

    // Buttons side by side stand at one height.
    auto oneHeight = [&] {
        const QStringList problems = LayoutAudit::unevenRows(sheet);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    };

    // Not running and not installed: the download page is offered.
    ASSERT_TRUE(waitUntil([&] { return shown(sheet, QStringLiteral("ollama.notRunning")); }));
    oneHeight();
    EXPECT_TRUE(shown(sheet, QStringLiteral("ollama.privacyNote")));
    click(sheet, QStringLiteral("ollama.download"));
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened.first().scheme(), QStringLiteral("https"));
    EXPECT_FALSE(shown(sheet, QStringLiteral("ollama.start")));

    // Installed meanwhile: the next probe (two seconds later) offers the start instead.
    installStub();
    ASSERT_TRUE(waitUntil([&] { return clock.count(kPollPause) == 1; }));
    clock.release(kPollPause);
    ASSERT_TRUE(waitUntil([&] { return shown(sheet, QStringLiteral("ollama.start")); }));
    EXPECT_FALSE(shown(sheet, QStringLiteral("ollama.download")));
    oneHeight();

    // Start: the stub runs with exactly "serve"; the server answers at the second probe.
    ASSERT_TRUE(waitUntil([&] { return clock.count(kPollPause) == 2; }));  // the periodic probe waits meanwhile
    const int before = tagRequests();
    click(sheet, QStringLiteral("ollama.start"));
    ASSERT_TRUE(waitUntil([&] { return recorded() == QStringLiteral("[serve]\n"); })) << recorded().toStdString();
    ASSERT_TRUE(waitUntil([&] { return clock.count(kRecoveryPause) == 1; }));
    EXPECT_EQ(tagRequests(), before + 1);
    EXPECT_FALSE(child<QWidget>(sheet, QStringLiteral("ollama.start"))->isEnabled()) << "starting";
    EXPECT_FALSE(child<QWidget>(sheet, QStringLiteral("ollama.retry"))->isEnabled());
    running = true;
    clock.release(kRecoveryPause);
    ASSERT_TRUE(waitUntil([&] { return shown(sheet, QStringLiteral("ollama.ready")); }));
    EXPECT_EQ(tagRequests(), before + 2);
    EXPECT_EQ(clock.count(kRecoveryPause), 1) << "the loop ends once the server answers";

    // Largest first, and it becomes the stored model.
    auto* models = child<QComboBox>(sheet, QStringLiteral("ollama.models"));
    ASSERT_EQ(models->count(), 2);
    EXPECT_EQ(models->itemData(0).toString(), QStringLiteral("big:14b"));
    EXPECT_EQ(models->itemText(0), QStringLiteral("big:14b \u2014 14B  \u00B7  ") + ui::formatByteCount(9'000'000'000));
    EXPECT_EQ(settings->ollamaModel(), QStringLiteral("big:14b"));
    EXPECT_TRUE(shown(sheet, QStringLiteral("ollama.qualityNote")));
    EXPECT_TRUE(shown(sheet, QStringLiteral("ollama.testAndUse")));
    oneHeight();

    // Picking the small one warns about it.
    models->setCurrentIndex(1);
    Q_EMIT models->activated(1);
    EXPECT_EQ(settings->ollamaModel(), QStringLiteral("small:3b"));
    ASSERT_TRUE(waitUntil([&] { return shown(sheet, QStringLiteral("ollama.smallModelWarning")); }));

    // Leaving the tab stops the probing.
    click(sheet, QStringLiteral("setup.tab.1"));
    QCoreApplication::processEvents();
    const int after = tagRequests();
    for (int i = 0; i < 3; ++i) clock.release(kPollPause);
    QTest::qWait(50);
    EXPECT_EQ(tagRequests(), after);
}

TEST_F(OllamaPaneUiTest, AServerWithoutModelsShowsTheInstallCommand)
{
    running = true;
    tags = R"({"models":[]})";
    EngineTestState state;
    ui::OllamaPane pane(state, *settings, *engine, actions());
    pane.show();
    ASSERT_TRUE(waitUntil([&] { return shown(&pane, QStringLiteral("ollama.noModels")); }));
    EXPECT_EQ(child<QLabel>(&pane, QStringLiteral("ollama.command"))->text(), QStringLiteral("ollama pull qwen3"));
    EXPECT_EQ(settings->ollamaModel(), QString());

    // A model installed meanwhile is picked up at the next periodic probe.
    tags = R"({"models":[{"name":"qwen3:8b","details":{"parameter_size":"8.2B"}}]})";
    // The pane may not have begun its next pause yet on a busy machine, and a
    // probe of its own may be in flight (the application's activation asks
    // too): a periodic probe that finds one under way leaves the answer to
    // it, which may predate the change. Periodic probes go on until one sees
    // the model, with no other action.
    ASSERT_TRUE(waitUntil([&] {
        clock.release(kPollPause);
        return shown(&pane, QStringLiteral("ollama.ready"));
    }));
    EXPECT_EQ(settings->ollamaModel(), QStringLiteral("qwen3:8b"));
    EXPECT_TRUE(shown(&pane, QStringLiteral("ollama.qualityNote")));
}

// A keyboard user tests with Space: the button is disabled while the test
// runs, and the focus must come back to the test row, not stay on the model
// picker, where the next letter typed would choose another model.
TEST_F(OllamaPaneUiTest, AfterATestTheFocusStaysOnThePanesOwnButton)
{
    running = true;
    EngineTestState state;
    ui::OllamaPane pane(state, *settings, *engine, actions());
    pane.show();
    pane.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return pane.isActiveWindow(); }));
    ASSERT_TRUE(waitUntil([&] { return shown(&pane, QStringLiteral("ollama.ready")); }));
    ASSERT_EQ(settings->ollamaModel(), QStringLiteral("big:14b"));

    auto* button = child<QWidget>(&pane, QStringLiteral("ollama.testAndUse"));
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return button->hasFocus(); }));
    // The test asks the default local address; refused or answered, it ends on a result.
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return state.testResult().has_value() && !state.isTesting(); }, 15s));
    QCoreApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    const QStringList ownButtons{QStringLiteral("ollama.testAndUse"), QStringLiteral("ollama.testAgain")};
    EXPECT_TRUE(focused && ownButtons.contains(focused->objectName()))
        << (focused ? focused->objectName().toStdString() : std::string("nothing"));
    QTest::keyClick(focused ? focused : &pane, Qt::Key_S);
    EXPECT_EQ(settings->ollamaModel(), QStringLiteral("big:14b")) << "a key typed after the test chose nothing";
}

// Return on the model picker tests the chosen model and uses it, as Test and Use does.
TEST_F(OllamaPaneUiTest, ReturnOnTheModelPickerTestsIt)
{
    running = true;
    EngineTestState state;
    ui::OllamaPane pane(state, *settings, *engine, actions());
    pane.show();
    pane.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return pane.isActiveWindow(); }));
    ASSERT_TRUE(waitUntil([&] { return shown(&pane, QStringLiteral("ollama.ready")); }));
    auto* picker = child<QWidget>(&pane, QStringLiteral("ollama.models"));
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return picker->hasFocus(); }));
    QTest::keyClick(picker, Qt::Key_Return);
    // The test asks the default local address; refused or answered, it ends on a result.
    ASSERT_TRUE(waitUntil([&] { return state.testResult().has_value() && !state.isTesting(); }, 15s))
        << "Return started no test";
}

TEST(OllamaPane, ModelRowTextsJoinWhatIsKnown)
{
    auto model = [](const char* name, std::optional<QString> size, std::optional<qint64> bytes) {
        return OllamaModel{QString::fromLatin1(name), size, std::nullopt, bytes};
    };
    EXPECT_EQ(ui::ollamaModelLabel(model("llama3.1:8b", QStringLiteral("8.2B"), 4'900'000'000)),
              QStringLiteral("llama3.1:8b \u2014 8.2B  \u00B7  ") + ui::formatByteCount(4'900'000'000));
    EXPECT_EQ(ui::ollamaModelLabel(model("m", std::nullopt, 920'000'000)),
              QStringLiteral("m \u2014 ") + ui::formatByteCount(920'000'000));
    EXPECT_EQ(ui::ollamaModelLabel(model("bare", std::nullopt, std::nullopt)), QStringLiteral("bare"));
}

// The models arrive after the sheet is built: Tab still reaches them between
// the tabs and Done.
TEST_F(OllamaPaneUiTest, TabReachesTheModelsBetweenTheTabsAndDone)
{
    running = true;
    auto* sheet = new ui::AIEngineSheet(context(actions()));
    sheet->show();
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
    click(sheet, QStringLiteral("setup.tab.2"));
    ASSERT_TRUE(waitUntil([&] { return shown(sheet, QStringLiteral("ollama.models")); }));
    QStringList names;
    ASSERT_NO_FATAL_FAILURE(tabFromTheOllamaTabToDone(sheet, names));
    EXPECT_EQ(names, (QStringList{"ollama.models", "ollama.testAndUse", "aiSheet.done"}));
}

// Check Again keeps its place while a check of the server runs (the pane
// checks every two seconds): Tab stops at it between the tabs and Done, the
// keyboard on it stays there, and once it finds the server's models the
// keyboard is on their picker.
TEST_F(OllamaPaneUiTest, CheckAgainKeepsItsTabStopAndTheFocusWhileTheServerIsChecked)
{
    OllamaProbeGate gate;
    OllamaRecoveryModel::Actions a = actions();
    a.probe = gate.action();
    auto* sheet = new ui::AIEngineSheet(context(a));
    sheet->show();
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
    click(sheet, QStringLiteral("setup.tab.2"));
    ASSERT_TRUE(waitUntil([&] { return shown(sheet, QStringLiteral("ollama.retry")); }));

    // A check that takes its time.
    gate.state->open = false;
    ASSERT_TRUE(waitUntil([&] { return clock.count(kPollPause) == 1; }));
    clock.release(kPollPause);
    ASSERT_TRUE(waitUntil([&] { return gate.state->started == 2; }));
    QStringList names;
    ASSERT_NO_FATAL_FAILURE(tabFromTheOllamaTabToDone(sheet, names));
    EXPECT_EQ(names, (QStringList{"ollama.download", "ollama.retry", "aiSheet.done"}));

    // The keyboard on Check Again while the checks come and go.
    auto* retry = child<QWidget>(sheet, QStringLiteral("ollama.retry"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), retry);
    for (int check = 3; check <= 4; ++check) {
        gate.state->open = true;
        ASSERT_TRUE(waitUntil([&] { return clock.count(kPollPause) == check - 1; }));
        gate.state->open = false;
        clock.release(kPollPause);
        ASSERT_TRUE(waitUntil([&] { return gate.state->started == check; }));
        EXPECT_EQ(QApplication::focusWidget(), retry)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    }

    // Pressed while a check runs, it waits for that check: the server now has a model.
    gate.state->answer =
        OllamaService::Status::ready({OllamaModel{QStringLiteral("llama3:8b"), QStringLiteral("8B"), 8.0, 1}});
    QTest::keyClick(retry, Qt::Key_Space);
    gate.state->open = true;
    EXPECT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "ollama.models"; }));
}
