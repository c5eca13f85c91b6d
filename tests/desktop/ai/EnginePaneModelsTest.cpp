#include "desktop/ai/CloudProviderPaneModel.h"
#include "desktop/ai/OllamaPaneModel.h"
#include "desktop/text/Strings.h"
#include "support/AIFixture.h"

#include <QSignalSpy>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace quilo;
using namespace quilo::test;
using V = LLMVendor;
using Status = OllamaService::Status;

namespace {

OllamaModel model(const QString& name, std::optional<QString> size = std::nullopt,
                  std::optional<qint64> bytes = std::nullopt)
{
    return OllamaModel{name, size, size ? OllamaModel::parameterBillionsFrom(*size) : std::nullopt, bytes};
}

struct PaneFixture : AISettingsFixture {
    std::unique_ptr<AISettings> settings = makeSettings();
    std::unique_ptr<AIEngine> engine = std::make_unique<AIEngine>(*settings);
    EngineTestState testState;

    void settle() { runTask(engine->reconfigure()); }
    LLMField field(V vendor, const char* id)
    {
        for (const LLMField& f : vendor.fields())
            if (f.id == QLatin1String(id)) return f;
        ADD_FAILURE() << id;
        return {};
    }
};

// An Ollama server whose answers the test sets, probed without waiting.
struct OllamaPaneFixture : PaneFixture {
    Status answer = Status::notDetected();
    std::unique_ptr<OllamaRecoveryModel> recovery;
    std::unique_ptr<OllamaPaneModel> pane;

    OllamaPaneFixture()
    {
        OllamaRecoveryModel::Actions actions;
        actions.probe = [this]() -> QCoro::Task<Status> {
            Status s = answer;  // GCC 12 mangles `co_return answer;` of a member
            co_return s;
        };
        actions.start = []() -> QCoro::Task<bool> { co_return false; };
        actions.installationCheck = [] { return false; };
        recovery = std::make_unique<OllamaRecoveryModel>(actions);
        pane = std::make_unique<OllamaPaneModel>(*settings, *engine, testState, *recovery);
    }
    void probe()
    {
        const auto previous = recovery->status();
        runTask(recovery->probe());
        pane->handleStatusChange(previous);
    }
};

}  // namespace

TEST(OllamaPaneModel, TheStoredModelFollowsWhatTheServerLists)
{
    OllamaPaneFixture f;
    const OllamaModel big = model(QStringLiteral("big"), QStringLiteral("14B")),
                      small = model(QStringLiteral("small"), QStringLiteral("7B"));

    f.probe();  // not running: nothing chosen
    EXPECT_EQ(f.settings->ollamaModel(), QString());

    f.answer = Status::ready({big, small});
    f.probe();
    EXPECT_EQ(f.settings->ollamaModel(), QStringLiteral("big")) << "an empty choice takes the first (largest)";

    f.settings->setOllamaModel(QStringLiteral("small"));
    f.testState.setTestResult(ConnectionTest::ok());
    f.probe();
    EXPECT_EQ(f.settings->ollamaModel(), QStringLiteral("small")) << "a listed choice stands";
    EXPECT_EQ(f.testState.testResult(), ConnectionTest::ok()) << "an identical status keeps the pill";
    EXPECT_TRUE(f.pane->showsSmallModelWarning(f.recovery->status()->models)) << "7B is below 7.9";

    f.settings->setOllamaModel(QStringLiteral("gone"));
    EXPECT_EQ(f.pane->selectedModel(f.recovery->status()->models), std::nullopt);
    EXPECT_FALSE(f.pane->showsSmallModelWarning(f.recovery->status()->models)) << "no selection: the quality note";
    f.answer = Status::ready({big});
    f.probe();
    EXPECT_EQ(f.settings->ollamaModel(), QStringLiteral("big")) << "a choice the server no longer lists is replaced";
    EXPECT_EQ(f.testState.testResult(), std::nullopt) << "a changed status clears the pill";

    f.answer = Status::ready({model(QStringLiteral("n"))});
    f.probe();
    EXPECT_FALSE(f.pane->showsSmallModelWarning(f.recovery->status()->models))
        << "no parameter count: the quality note";
}

TEST(CloudProviderPaneModel, AnAddressOfTheVendorInUseIsStoredWhenEditingEnds)
{
    PaneFixture f;
    f.setField(*f.settings, V::customOpenAI, "baseURL", QStringLiteral("https://llm.example/v1"));
    f.setField(*f.settings, V::customOpenAI, "apiKey", QStringLiteral("sk-1"));
    f.setField(*f.settings, V::customOpenAI, "model", QStringLiteral("m"));
    f.settings->setVendor(V::customOpenAI);
    f.settle();

    CloudProviderPaneModel pane(*f.settings, *f.engine, f.testState, V::customOpenAI);
    runTask(pane.loadValues());
    EXPECT_EQ(pane.value(QStringLiteral("baseURL")), QStringLiteral("https://llm.example/v1"));
    const LLMField baseURL = f.field(V::customOpenAI, "baseURL");
    ASSERT_TRUE(pane.storesWhenEditingEnds(baseURL));
    pane.editField(baseURL, QStringLiteral("https://ll"));
    EXPECT_EQ(runTask(f.settings->fieldValues(V::customOpenAI)).value(QStringLiteral("baseURL")),
              QStringLiteral("https://llm.example/v1"));
    pane.editField(baseURL, QStringLiteral(" https://other.example/v1 "));
    pane.finishEditing(baseURL);
    waitUntil([&] { return !pane.hasWritesInFlight(); });
    EXPECT_EQ(runTask(f.settings->fieldValues(V::customOpenAI)).value(QStringLiteral("baseURL")),
              QStringLiteral("https://other.example/v1"));
    EXPECT_EQ(pane.value(QStringLiteral("baseURL")), QStringLiteral(" https://other.example/v1 "))
        << "the form keeps what was typed";

    // Another vendor's fields, and the key of this one, are stored at each change.
    EXPECT_FALSE(pane.storesWhenEditingEnds(f.field(V::customOpenAI, "apiKey")));
    CloudProviderPaneModel other(*f.settings, *f.engine, f.testState, V::customAnthropic);
    EXPECT_FALSE(other.storesWhenEditingEnds(f.field(V::customAnthropic, "baseURL")));
}

TEST(CloudProviderPaneModel, ASecretThatCannotBeStoredIsSaidAndKeptNowhere)
{
    PaneFixture f;
    CloudProviderPaneModel pane(*f.settings, *f.engine, f.testState, V::openAI);
    f.secrets.setAvailable(false);
    pane.editField(f.field(V::openAI, "apiKey"), QStringLiteral("sk-typed"));
    ASSERT_TRUE(waitUntil([&] { return !pane.hasWritesInFlight(); }));
    EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_unavailable"));
    EXPECT_TRUE(f.secrets.items().isEmpty());
    for (const QString& key : f.preferences.keys())
        EXPECT_FALSE(key.contains(QStringLiteral("apiKey"))) << key.toStdString();

    f.secrets.setAvailable(true);
    pane.editField(f.field(V::openAI, "apiKey"), QStringLiteral("sk-typed"));
    ASSERT_TRUE(waitUntil([&] { return !pane.hasWritesInFlight(); }));
    EXPECT_EQ(pane.keyringProblem(), QString());
}

TEST(CloudProviderPaneModel, PickerLabelsShowTheRecommendationAndStoredConfigurations)
{
    PaneFixture f;
    f.setField(*f.settings, V::groq, "apiKey", QStringLiteral("gsk"));
    CloudProviderPaneModel pane(*f.settings, *f.engine, f.testState, V::anthropic);
    runTask(pane.refreshLabels());
    EXPECT_EQ(pane.vendorLabel(V::openAI), QStringLiteral("OpenAI (") + uiText("ai_recommended") + QLatin1Char(')'));
    EXPECT_EQ(pane.vendorLabel(V::groq), QStringLiteral("Groq \u2713")) << "complete stored configuration, not in use";
    EXPECT_EQ(pane.vendorLabel(V::anthropic), QStringLiteral("Anthropic Claude"));
    EXPECT_EQ(f.settings->vendor(), std::nullopt);

    // The form's own edits move the mark once stored, without another read of every vendor.
    EXPECT_FALSE(pane.canTest()) << "the form of anthropic is empty";
    pane.editField(f.field(V::anthropic, "apiKey"), QStringLiteral(" k "));
    EXPECT_TRUE(pane.canTest());
    ASSERT_TRUE(waitUntil([&] { return !pane.hasWritesInFlight(); }));
    EXPECT_EQ(pane.vendorLabel(V::anthropic), QStringLiteral("Anthropic Claude \u2713"));
    pane.editField(f.field(V::anthropic, "apiKey"), QString());
    ASSERT_TRUE(waitUntil([&] { return !pane.hasWritesInFlight(); }));
    EXPECT_EQ(pane.vendorLabel(V::anthropic), QStringLiteral("Anthropic Claude"));
    EXPECT_FALSE(f.secrets.items().contains(AISettings::account(V::anthropic, QStringLiteral("apiKey"))))
        << "clearing deletes the item";
}

namespace {
// Counts the reads that reach the keyring.
struct CountingSecrets final : platform::SecretStore {
    platform::FakeSecretStore inner;
    std::atomic<int> reads{0};
    std::expected<QString, platform::SecretError> read(const QString& account) override
    {
        ++reads;
        return inner.read(account);
    }
    std::expected<void, platform::SecretError> write(const QString& account, const QString& value) override
    {
        return inner.write(account, value);
    }
    std::expected<void, platform::SecretError> remove(const QString& account) override { return inner.remove(account); }
    std::expected<bool, platform::SecretError> unlock() override { return inner.unlock(); }
};
}  // namespace

TEST(CloudProviderPaneModel, ALockedKeyringIsAskedOnceForThePickerNotOncePerVendor)
{
    platform::FakePreferences preferences;
    CountingSecrets secrets;
    KeychainStore keychain(secrets);
    AISettings settings(preferences, keychain);
    AIEngine engine(settings);
    EngineTestState state;
    runTask(engine.reconfigure());
    CloudProviderPaneModel pane(settings, engine, state, V::anthropic);

    secrets.inner.setAvailable(false);
    secrets.reads = 0;
    runTask(pane.refreshLabels());
    EXPECT_EQ(secrets.reads.load(), 1);
    EXPECT_EQ(pane.vendorLabel(V::groq), QStringLiteral("Groq"));

    secrets.inner.setAvailable(true);
    secrets.reads = 0;
    runTask(pane.refreshLabels());
    EXPECT_GT(secrets.reads.load(), 1) << "an open keyring is read for every vendor";
    waitForBackgroundWork();
}

namespace {
// A keyring that does not answer until the test lets it: every call waits at
// the gate (as a Secret Service that takes its 25 s time-out per call).
struct StalledSecrets final : platform::SecretStore {
    platform::FakeSecretStore inner;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> writesWaiting{0};

    void wait()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    std::expected<QString, platform::SecretError> read(const QString& account) override
    {
        wait();
        return inner.read(account);
    }
    std::expected<void, platform::SecretError> write(const QString& account, const QString& value) override
    {
        ++writesWaiting;
        wait();
        --writesWaiting;
        return inner.write(account, value);
    }
    std::expected<void, platform::SecretError> remove(const QString& account) override
    {
        ++writesWaiting;
        wait();
        --writesWaiting;
        return inner.remove(account);
    }
    std::expected<bool, platform::SecretError> unlock() override
    {
        wait();
        return inner.unlock();
    }
};

struct StalledKeyringPane {
    platform::FakePreferences preferences;
    StalledSecrets secrets;
    KeychainStore keychain{secrets};
    AISettings settings{preferences, keychain};
    AIEngine engine{settings};
    EngineTestState state;
    ~StalledKeyringPane()
    {
        secrets.release();
        QThreadPool::globalInstance()->waitForDone();
    }
    LLMField field(V vendor, const char* id)
    {
        for (const LLMField& f : vendor.fields())
            if (f.id == QLatin1String(id)) return f;
        return {};
    }
};
}  // namespace

// No usable Secret Service and a key typed in several keystrokes: the older
// writes are overtaken, and only the newest one says how storing ended.
TEST(CloudProviderPaneModel, OnlyTheNewestWriteOfAKeySaysHowStoringEnded)
{
    StalledKeyringPane f;
    f.secrets.inner.setAvailable(false);
    CloudProviderPaneModel pane(f.settings, f.engine, f.state, V::openAI);
    const LLMField key = f.field(V::openAI, "apiKey");
    int problemChanges = 0;
    QObject::connect(&pane, &CloudProviderPaneModel::keyringProblemChanged, [&] { ++problemChanges; });

    pane.editField(key, QStringLiteral("s"));
    ASSERT_TRUE(waitUntil([&] { return f.secrets.writesWaiting.load() == 1; }))
        << "the first write reaches the keyring";
    pane.editField(key, QStringLiteral("sk"));
    pane.editField(key, QStringLiteral("sk-"));
    pane.editField(key, QStringLiteral("sk-key"));
    // The overtaken writes end at once, unwritten: they must not pass for stored.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(pane.vendorLabel(V::openAI), QStringLiteral("OpenAI (") + uiText("ai_recommended") + QLatin1Char(')'));
    EXPECT_EQ(problemChanges, 0);

    f.secrets.release();
    ASSERT_TRUE(waitUntil([&] { return !pane.hasWritesInFlight(); }));
    EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_unavailable"));
    EXPECT_EQ(problemChanges, 1) << "the message is shown once and never taken back by an older write";
    EXPECT_FALSE(pane.vendorLabel(V::openAI).contains(QStringLiteral("\u2713"))) << "no key is stored";
    EXPECT_TRUE(f.secrets.inner.items().isEmpty());
}

namespace {
// A keyring that is stopped for a while, as with SIGSTOP: a write made
// meanwhile is not answered in time (the caller gives up, as libsecret does
// after its time-out). Once it runs again it carries the write out when it
// got it whole (`carryOut`), or not: libsecret gives up at its first call, a
// search, and never sends the write itself, as a real gnome-keyring shows.
// Reads wait until it runs again, unless `readsAnswer`: then it holds the
// writes back and answers reads (a keyring that has not stored the typed key).
struct StoppedKeyring final : platform::SecretStore {
    platform::FakeSecretStore inner;
    std::mutex mutex;
    std::condition_variable resumed;
    bool stopped = false;
    bool readsAnswer = false;
    QList<std::pair<QString, std::optional<QString>>> sent;  // writes (none: deletes) waiting to be carried out

    void stop()
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    void resume(bool carryOut)
    {
        {
            std::lock_guard lock(mutex);
            for (const auto& [account, value] : std::exchange(sent, {})) {
                if (!carryOut) continue;
                if (value)
                    (void)inner.write(account, *value);
                else
                    (void)inner.remove(account);
            }
            stopped = false;
            readsAnswer = false;
        }
        resumed.notify_all();
    }
    void answerReads()
    {
        {
            std::lock_guard lock(mutex);
            readsAnswer = true;
        }
        resumed.notify_all();
    }
    std::expected<QString, platform::SecretError> read(const QString& account) override
    {
        std::unique_lock lock(mutex);
        resumed.wait(lock, [this] { return !stopped || readsAnswer; });
        return inner.read(account);
    }
    std::expected<void, platform::SecretError> write(const QString& account, const QString& value) override
    {
        std::lock_guard lock(mutex);
        if (!stopped) return inner.write(account, value);
        sent.append({account, value});
        return std::unexpected(
            platform::SecretError{platform::SecretError::Kind::noAnswer, QStringLiteral("Timeout was reached")});
    }
    std::expected<void, platform::SecretError> remove(const QString& account) override
    {
        std::lock_guard lock(mutex);
        if (!stopped) return inner.remove(account);
        sent.append({account, std::nullopt});
        return std::unexpected(
            platform::SecretError{platform::SecretError::Kind::noAnswer, QStringLiteral("Timeout was reached")});
    }
    std::expected<bool, platform::SecretError> unlock() override
    {
        std::lock_guard lock(mutex);
        if (!stopped) return inner.unlock();
        return std::unexpected(
            platform::SecretError{platform::SecretError::Kind::noAnswer, QStringLiteral("Timeout was reached")});
    }
};
}  // namespace

// The keyring was stopped while the key was typed: the pane says so, and
// once the keyring runs again the typed key is what it holds, whether it got
// the write whole and carried it out late or never got it (then the write is
// made again); the pane shows how that ended and the engine takes the key.
TEST(CloudProviderPaneModel, AKeyTypedWhileTheKeyringIsStoppedIsStoredOnceItRunsAgain)
{
    platform::FakePreferences preferences;
    StoppedKeyring secrets;
    // Whatever happens below, nothing is left waiting on the keyring.
    const std::shared_ptr<void> running(nullptr, [&secrets](void*) {
        secrets.resume(false);
        waitForBackgroundWork();
    });
    KeychainStore keychain{secrets};
    AISettings settings{preferences, keychain};
    AIEngine engine{settings};
    EngineTestState state;
    CloudProviderPaneModel pane(settings, engine, state, V::openAI);
    LLMField key;
    for (const LLMField& field : LLMVendor(V::openAI).fields())
        if (field.id == QLatin1String("apiKey")) key = field;
    const QString tick = QStringLiteral("\u2713");
    const QString account = QStringLiteral("ai.openAI.apiKey");
    settings.setVendor(V::openAI);

    for (const bool carryOut : {true, false}) {
        SCOPED_TRACE(carryOut ? "carried out late" : "never got the write");
        const QString typed = carryOut ? QStringLiteral("sk-late") : QStringLiteral("sk-resent");
        QSignalSpy changes(&settings, &AISettings::configurationChanged);
        secrets.stop();
        pane.editField(key, typed);
        ASSERT_TRUE(waitUntil([&] { return !pane.hasWritesInFlight(); }));
        EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_no_answer"));
        EXPECT_FALSE(pane.vendorLabel(V::openAI).contains(tick));

        secrets.resume(carryOut);
        ASSERT_TRUE(waitUntil([&] { return pane.keyringProblem().isEmpty(); })) << pane.keyringProblem().toStdString();
        EXPECT_EQ(secrets.inner.items().value(account), typed);
        EXPECT_TRUE(pane.vendorLabel(V::openAI).contains(tick)) << pane.vendorLabel(V::openAI).toStdString();
        EXPECT_TRUE(settings.unsavedSecrets().isEmpty());
        // Announced once more when it was stored: the engine rebuilds with it.
        EXPECT_TRUE(waitUntil([&] { return changes.count() >= 2; })) << changes.count();
        EXPECT_TRUE(waitUntil([&] { return engine.isConfigured(); }));
    }
}

// The pane was closed while the keyring did not answer: the settings see the
// key through all the same. A pane opened meanwhile says the keyring has not
// answered and shows no tick for the key it holds, which is not the one typed;
// when the keyring comes back locked, it says the key was not stored.
TEST(CloudProviderPaneModel, AKeyFromAClosedPaneIsSeenThroughAndToldWhenThePaneOpensAgain)
{
    platform::FakePreferences preferences;
    StoppedKeyring secrets;
    const std::shared_ptr<void> running(nullptr, [&secrets](void*) {
        secrets.inner.setLocked(false);
        secrets.resume(false);
        waitForBackgroundWork();
    });
    KeychainStore keychain{secrets};
    AISettings settings{preferences, keychain};
    AIEngine engine{settings};
    EngineTestState state;
    const LLMField key = LLMVendor(V::openAI).fields().first();
    const QString account = QStringLiteral("ai.openAI.apiKey");
    const QString tick = QStringLiteral("\u2713");
    ASSERT_TRUE(secrets.inner.write(account, QStringLiteral("sk-old")));
    settings.setVendor(V::openAI);

    secrets.stop();
    {
        CloudProviderPaneModel pane(settings, engine, state, V::openAI);
        pane.editField(key, QStringLiteral("sk-new"));
        ASSERT_TRUE(waitUntil([&] { return !pane.hasWritesInFlight(); }));
        EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_no_answer"));
    }
    // Opened again while the keyring answers reads but has not stored the key.
    secrets.answerReads();
    {
        CloudProviderPaneModel pane(settings, engine, state, V::openAI);
        EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_no_answer")) << "the user is told";
        runTask(pane.refreshLabels());
        EXPECT_FALSE(pane.vendorLabel(V::openAI).contains(tick)) << "the old key is not the one typed";
        EXPECT_EQ(secrets.inner.items().value(account), QStringLiteral("sk-old"));
    }
    // It comes back locked: the key was not stored, and a pane opened later says so.
    secrets.inner.setLocked(true);
    secrets.resume(false);
    ASSERT_TRUE(
        waitUntil([&] { return settings.unsavedSecrets().value(account) == KeychainStore::WriteOutcome::locked; }));
    CloudProviderPaneModel pane(settings, engine, state, V::openAI);
    EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_locked"));
    EXPECT_FALSE(pane.vendorLabel(V::openAI).contains(tick));
    secrets.inner.setLocked(false);
    EXPECT_EQ(secrets.inner.items().value(account), QStringLiteral("sk-old"));
}

// A keyring that does not answer holds back the key, not the plain fields.
TEST(CloudProviderPaneModel, PlainFieldsShowAtOnceWhileTheKeyringDoesNotAnswer)
{
    StalledKeyringPane f;
    ASSERT_TRUE(f.secrets.inner.write(AISettings::account(V::customOpenAI, QStringLiteral("apiKey")),
                                      QStringLiteral("sk-stored")));
    f.preferences.setValue(AISettings::fieldKey(V::customOpenAI, f.field(V::customOpenAI, "baseURL")),
                           QStringLiteral("https://llm.example/v1"));
    f.preferences.setValue(AISettings::fieldKey(V::customOpenAI, f.field(V::customOpenAI, "model")),
                           QStringLiteral("m1"));

    CloudProviderPaneModel pane(f.settings, f.engine, f.state, V::customOpenAI);
    pane.loadValues();
    EXPECT_EQ(pane.value(QStringLiteral("baseURL")), QStringLiteral("https://llm.example/v1"));
    EXPECT_EQ(pane.value(QStringLiteral("model")), QStringLiteral("m1"));
    EXPECT_EQ(pane.value(QStringLiteral("apiKey")), QString()) << "the key is not known yet";

    // Typing into a plain field meanwhile is kept; the key still comes.
    pane.editField(f.field(V::customOpenAI, "model"), QStringLiteral("m2"));
    f.secrets.release();
    ASSERT_TRUE(waitUntil([&] { return pane.value(QStringLiteral("apiKey")) == QStringLiteral("sk-stored"); }));
    EXPECT_EQ(pane.value(QStringLiteral("model")), QStringLiteral("m2"));
    EXPECT_EQ(pane.value(QStringLiteral("baseURL")), QStringLiteral("https://llm.example/v1"));
}

namespace {
QString tick() { return QStringLiteral("\u2713"); }
}  // namespace

// A locked keyring whose unlock prompt the user declines: reading and typing
// ask nothing; opening the pane, finishing the key and testing ask once each.
TEST(CloudProviderPaneModel, ALockedKeyringIsAskedOncePerThingTheUserDoesNeverPerKeystroke)
{
    PaneFixture f;
    const QString account = AISettings::account(V::openAI, QStringLiteral("apiKey"));
    ASSERT_TRUE(f.secrets.write(account, QStringLiteral("sk-before")));
    f.secrets.setLocked(true);
    CloudProviderPaneModel pane(*f.settings, *f.engine, f.testState, V::openAI);
    runTask(pane.open());
    EXPECT_EQ(f.secrets.unlockRequests(), 1) << "opening the pane";
    EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_locked"));

    const LLMField key = f.field(V::openAI, "apiKey");
    QString typed;
    for (const QChar c : QStringLiteral("sk-abcdefghij")) pane.editField(key, typed += c);
    ASSERT_TRUE(waitUntil([&] { return !pane.hasWritesInFlight(); }));
    waitForBackgroundWork();
    EXPECT_EQ(f.secrets.unlockRequests(), 1) << "typing asks nothing";
    EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_locked"));
    EXPECT_FALSE(pane.vendorLabel(V::openAI).contains(tick()));

    pane.finishEditing(key);
    ASSERT_TRUE(waitUntil([&] { return f.secrets.unlockRequests() == 2; })) << "finishing the key";
    waitForBackgroundWork();
    EXPECT_EQ(f.secrets.unlockRequests(), 2);
    EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_locked")) << "declined: the key is not stored";

    // Testing asks once more, and ends with a keyring message, not "fill in every field".
    pane.runTest();
    ASSERT_TRUE(waitUntil([&] { return !f.testState.isTesting(); }));
    ASSERT_TRUE(f.testState.testResult().has_value());
    EXPECT_EQ(*f.testState.testResult(), ConnectionTest::providerError(uiText("ai_keyring_locked_test")));
    EXPECT_EQ(f.secrets.unlockRequests(), 3);
    EXPECT_FALSE(f.settings->vendor().has_value());
    EXPECT_EQ(f.secrets.items().value(account), QStringLiteral("sk-before"));

    // Accepted the next time the user finishes the key: what was typed is stored.
    f.secrets.setLocked(true, true);
    pane.finishEditing(key);
    ASSERT_TRUE(waitUntil([&] { return f.secrets.items().value(account) == typed; }));
    ASSERT_TRUE(waitUntil([&] { return pane.keyringProblem().isEmpty(); })) << pane.keyringProblem().toStdString();
    EXPECT_TRUE(pane.vendorLabel(V::openAI).contains(tick()));
    EXPECT_EQ(f.secrets.unlockRequests(), 4);
}

namespace {
// A keyring that stopped answering: every call waits, as a D-Bus call does
// for its time-out. The test ends the wait of one write at a time
// (`timeOutWrite`, the caller gives up as libsecret does), or lets the
// keyring answer again (`resume`); reads and unlocks wait for the latter.
struct SilentKeyring final : platform::SecretStore {
    platform::FakeSecretStore inner;
    std::mutex mutex;
    std::condition_variable changed;
    bool silent = false;
    int writeTimeOuts = 0;
    std::atomic<int> writesWaiting{0};

    ~SilentKeyring() override { resume(); }
    void stop()
    {
        std::lock_guard lock(mutex);
        silent = true;
    }
    void resume()
    {
        {
            std::lock_guard lock(mutex);
            silent = false;
        }
        changed.notify_all();
    }
    void timeOutWrite()
    {
        {
            std::lock_guard lock(mutex);
            ++writeTimeOuts;
        }
        changed.notify_all();
    }
    // Waits while silent; an error when the wait timed out.
    std::optional<platform::SecretError> hold(bool write)
    {
        std::unique_lock lock(mutex);
        if (!silent) return std::nullopt;
        if (write) ++writesWaiting;
        changed.wait(lock, [&] { return !silent || (write && writeTimeOuts > 0); });
        if (write) --writesWaiting;
        if (!silent) return std::nullopt;
        --writeTimeOuts;
        return platform::SecretError{platform::SecretError::Kind::noAnswer, QStringLiteral("Timeout was reached")};
    }
    std::expected<QString, platform::SecretError> read(const QString& account) override
    {
        hold(false);
        return inner.read(account);
    }
    std::expected<void, platform::SecretError> write(const QString& account, const QString& value) override
    {
        if (const auto timedOut = hold(true)) return std::unexpected(*timedOut);
        return inner.write(account, value);
    }
    std::expected<void, platform::SecretError> remove(const QString& account) override
    {
        if (const auto timedOut = hold(true)) return std::unexpected(*timedOut);
        return inner.remove(account);
    }
    std::expected<bool, platform::SecretError> unlock() override
    {
        hold(false);
        return inner.unlock();
    }
};

struct SilentKeyringPane {
    platform::FakePreferences preferences;
    SilentKeyring secrets;
    KeychainStore keychain{secrets};
    AISettings settings{preferences, keychain};
    AIEngine engine{settings};
    EngineTestState state;
    CloudProviderPaneModel pane{settings, engine, state, V::openAI};
    const LLMField key = LLMVendor(V::openAI).fields().first();
    ~SilentKeyringPane()
    {
        secrets.resume();
        waitForBackgroundWork();
    }
};
}  // namespace

// The key is typed while the keyring does not answer: the notice comes when
// the first write that hangs times out, not one time-out later when the
// newest write (queued behind it) does, and the old key's tick goes with it.
TEST(CloudProviderPaneModel, ASilentKeyringIsToldWhenTheFirstWriteTimesOut)
{
    SilentKeyringPane f;
    ASSERT_TRUE(
        f.secrets.inner.write(AISettings::account(V::openAI, QStringLiteral("apiKey")), QStringLiteral("sk-old")));
    runTask(f.pane.refreshLabels());
    ASSERT_TRUE(f.pane.vendorLabel(V::openAI).contains(tick()));

    f.secrets.stop();
    f.pane.editField(f.key, QStringLiteral("sk-n"));
    ASSERT_TRUE(waitUntil([&] { return f.secrets.writesWaiting.load() == 1; }));
    f.pane.editField(f.key, QStringLiteral("sk-ne"));
    f.pane.editField(f.key, QStringLiteral("sk-new"));
    f.secrets.timeOutWrite();
    ASSERT_TRUE(waitUntil([&] { return f.pane.keyringProblem() == uiText("ai_keyring_no_answer"); }))
        << f.pane.keyringProblem().toStdString();
    EXPECT_FALSE(f.pane.vendorLabel(V::openAI).contains(tick())) << "the typed key is not stored";
    EXPECT_TRUE(f.pane.hasWritesInFlight()) << "the newest write is still waiting for its own time-out";
    ASSERT_TRUE(waitUntil([&] { return f.secrets.writesWaiting.load() == 1; }));

    // It answers again and stores the newest key: notice and tick follow.
    f.secrets.resume();
    ASSERT_TRUE(waitUntil([&] { return f.pane.keyringProblem().isEmpty(); })) << f.pane.keyringProblem().toStdString();
    EXPECT_TRUE(f.pane.vendorLabel(V::openAI).contains(tick()));
    EXPECT_EQ(f.secrets.inner.items().value(AISettings::account(V::openAI, QStringLiteral("apiKey"))),
              QStringLiteral("sk-new"));
}

// A stored key and a keyring that does not answer: the test ends within the
// time it gives the keyring and says so, rather than "fill in every field".
TEST(CloudProviderPaneModel, TestingWithASilentKeyringEndsWithAKeyringMessage)
{
    SilentKeyringPane f;
    ASSERT_TRUE(
        f.secrets.inner.write(AISettings::account(V::openAI, QStringLiteral("apiKey")), QStringLiteral("sk-stored")));
    f.engine.setKeyringWait(std::chrono::milliseconds(300));
    f.secrets.stop();
    f.pane.runTest();
    ASSERT_TRUE(waitUntil([&] { return !f.state.isTesting(); })) << "the test waits for the keyring only so long";
    ASSERT_TRUE(f.state.testResult().has_value());
    EXPECT_EQ(*f.state.testResult(), ConnectionTest::providerError(uiText("ai_keyring_no_answer_test")));
    EXPECT_FALSE(f.settings.vendor().has_value());
}
