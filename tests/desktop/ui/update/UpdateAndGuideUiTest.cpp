#include "desktop/feedback/FeedbackDraft.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/PreferenceKeys.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/feedback/FeedbackSheet.h"
#include "desktop/ui/guide/HowToUseView.h"
#include "desktop/ui/update/UpdateModal.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/WindowRoot.h"
#include "platform/http/QtHttpClient.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/workspace/UrlOpener.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace quilo;
using quilo::test::LocalHttpServer;
using quilo::test::ScriptedReply;

namespace {

template <typename T = QWidget>
T* child(QWidget* root, const char* name)
{
    // The search goes through all descendants and gives null when nothing matches, so a test can
    // also use it to show that a widget is absent.
    return root->findChild<T*>(QString::fromLatin1(name));
}

QStringList texts(QWidget* root, const char* name)
{
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>(QString::fromLatin1(name))) out << label->text();
    return out;
}

// The service takes the members above it by reference, so it must stay last: members are built in
// the order declared and destroyed in reverse. It is given 41, and the tests expect a feed that
// answers 50 to count as an update.
struct UpdateModalFixture : ::testing::Test {
    LocalHttpServer server;
    platform::FakePreferences prefs;
    platform::QtHttpClient http;
    platform::FakeUrlOpener opener;
    UpdateService service{prefs, http, opener, 41, server.url(QStringLiteral("/version.json"))};

    // Returns only when the modal has finished loading, so callers can look at its final state at
    // once. The reply must already be queued.
    std::unique_ptr<ui::UpdateModal> present()
    {
        service.setShouldShowModal(true);
        auto modal = std::make_unique<ui::UpdateModal>(service);
        modal->show();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(test::waitUntil([&] { return !modal->isLoading(); }));
        return modal;
    }
};

}  // namespace

TEST_F(UpdateModalFixture, ShowsTheChangelogAsPlainTextAndLaterSkipsThatVersion)
{
    // One line carries markup and the other equals a key of the text table. A label that renders
    // rich text or looks its text up would show something else.
    const QStringList changelog{QStringLiteral("<b>Bold</b> claims <img src=x>"), QStringLiteral("update_available")};
    server.enqueue(ScriptedReply::json(200,
                                       QJsonDocument(VersionInfo{50, QStringLiteral("2.0 <i>beta</i>"), changelog,
                                                                 QStringLiteral("https://q.example/d")}
                                                         .toJson())
                                           .toJson()));
    auto modal = present();
    EXPECT_EQ(modal->windowTitle(), uiText("update_available"));      // the title names the state shown
    EXPECT_EQ(texts(modal.get(), "updateChangelogLine"), changelog);  // verbatim, never looked up
    for (QLabel* label : modal->findChildren<QLabel*>())
        if (!label->text().isEmpty()) {
            // A QLabel guesses the format by default and would render the tags, so every label
            // with text must be set to plain text.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    EXPECT_TRUE(texts(modal.get(), "updateVersionName").first().contains(QStringLiteral("2.0 <i>beta</i>")));

    child<QCheckBox>(modal.get(), "updateDontShowCheckbox")->setChecked(true);
    QTest::mouseClick(child<QPushButton>(modal.get(), "updateLaterButton"), Qt::LeftButton);
    EXPECT_FALSE(modal->isVisible());
    EXPECT_FALSE(service.shouldShowModal());
    // Ticking the box and choosing later stores the number from the feed, 50, as the version to
    // skip.
    EXPECT_EQ(service.loadCache()->dismissedVersion, 50);
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(UpdateModalFixture, DownloadOpensThePageAndFailuresOfferOnlyDone)
{
    server.enqueue(ScriptedReply::json(
        200,
        QJsonDocument(VersionInfo{50, QStringLiteral("2.0"), {}, QStringLiteral("https://q.example/d")}.toJson())
            .toJson()));
    auto modal = present();
    // Ticked on purpose, so that the empty dismissed version below shows that downloading ignores
    // the box.
    child<QCheckBox>(modal.get(), "updateDontShowCheckbox")->setChecked(true);
    QTest::mouseClick(child<QPushButton>(modal.get(), "updateDownloadButton"), Qt::LeftButton);
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://q.example/d"))});
    EXPECT_FALSE(service.loadCache()->dismissedVersion);  // the checkbox only counts with "later"

    server.enqueue(ScriptedReply::json(503, "down"));
    // The right side runs first, so the new modal is shown and loaded before the assignment
    // destroys the old one.
    modal = present();
    EXPECT_EQ(modal->checkResult()->kind, UpdateService::FreshCheckResult::Kind::error);
    EXPECT_EQ(modal->windowTitle(), uiText("update_check_failed"));
    // A failed check has no page to offer, so the button must not exist at all, not merely be
    // hidden.
    EXPECT_FALSE(child(modal.get(), "updateDownloadButton"));
    QTest::mouseClick(child<QPushButton>(modal.get(), "updateDoneButton"), Qt::LeftButton);
    EXPECT_FALSE(modal->isVisible());
    EXPECT_FALSE(service.shouldShowModal());
}

// The user closes the modal while the feed hangs: its check ends there, with
// the available update and the cache as they were, and the next one starts afresh.
TEST_F(UpdateModalFixture, ClosingTheModalEndsItsCheckWithNothingChanged)
{
    // Far longer than the five seconds allowed below, so the connection can end in time only
    // because closing the modal gave the request up, not because the feed timed out.
    service.setFeedTimeout(std::chrono::minutes(2));
    ScriptedReply hanging;
    hanging.silent = true;
    server.enqueue(hanging);
    service.setShouldShowModal(true);
    auto modal = std::make_unique<ui::UpdateModal>(service);
    modal->show();
    // Waits until the request has reached the server and its connection is open. Closing earlier
    // might end the check before anything was sent.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1 && server.openConnections() == 1; }));
    EXPECT_TRUE(modal->isLoading());
    QTest::keyClick(modal.get(), Qt::Key_Escape);
    EXPECT_FALSE(modal->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; }, std::chrono::seconds(5)))
        << "the request is given up at once, not at its time-out";
    // The check may wind down a little after its connection closes, so its end is waited for
    // before the results are read.
    EXPECT_TRUE(test::waitUntil([&] { return !service.isChecking(); }));
    EXPECT_FALSE(service.availableUpdate());
    EXPECT_FALSE(service.loadCache()) << "no record is written";

    // The closed modal is destroyed before the second round, so what follows comes from a new
    // modal and a new check on the same service.
    modal.reset();
    server.enqueue(ScriptedReply::json(
        200,
        QJsonDocument(VersionInfo{50, QStringLiteral("2.0"), {}, QStringLiteral("https://q.example/d")}.toJson())
            .toJson()));
    modal = present();
    ASSERT_TRUE(modal->checkResult());
    EXPECT_EQ(modal->checkResult()->kind, UpdateService::FreshCheckResult::Kind::updateAvailable);
    EXPECT_EQ(service.availableUpdate()->versionNumber, 50);
}

TEST(FeedbackSheet, SendsTheMessageAsTypedAndStaysOpenWhenNothingTakesIt)
{
    platform::FakeUrlOpener opener;
    ui::FeedbackSheet sheet(QStringLiteral("feedback@quilo.example"), opener);
    sheet.show();
    auto* message = child<QPlainTextEdit>(&sheet, "feedbackMessage");
    auto* send = child<QPushButton>(&sheet, "feedbackSendButton");
    auto* placeholder = child<QLabel>(&sheet, "feedbackPlaceholder");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(placeholder->isVisible());
    // Blank text is still text: it hides the placeholder, yet it is not enough to send.
    message->setPlainText(QStringLiteral(" \n "));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(placeholder->isVisible());

    // Spaces at both ends, a line break, characters with a meaning in URLs and letters outside
    // ASCII each have to survive the way into the mail address.
    const QString typed = QStringLiteral("  Hi & = ? # %\nGrüße  ");
    message->setPlainText(typed);
    // The fake opener now reports failure. The sheet must stay open, say so and keep the text, so
    // the user can try again without retyping.
    opener.succeeds = false;
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(child<QLabel>(&sheet, "feedbackOpenFailed")->isVisible());
    EXPECT_EQ(message->toPlainText(), typed);

    opener.succeeds = true;
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    // The opener records the failed attempt as well, which makes two.
    ASSERT_EQ(opener.opened.size(), 2);
    // The expected URL is built from the untouched text, so a sheet that trimmed the message would
    // fail here.
    EXPECT_EQ(opener.opened.last(), FeedbackDraft::mailtoUrl(QStringLiteral("feedback@quilo.example"), typed));
}

TEST(HowToUseView, KeyCapsNameTheLinuxKeysAndTheSnippetsNoticeFollowsTheSetting)
{
    // Declared before the container, so the directory is removed only after the store inside it
    // has been closed.
    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("store.sqlite")));
    ASSERT_TRUE(container);
    ModelContext& context = (*container)->mainContext();
    platform::FakePreferences prefs;
    // The preference holds the key name Alt_R, and the caps below must show it as "Right Alt",
    // alone and after "Ctrl + ".
    prefs.setValue(QString::fromLatin1(HotKeyManager::kDictationKeyPreference), QStringLiteral("Alt_R"));

    ui::HowToUseView page(context, prefs);
    page.resize(900, 700);
    page.show();
    EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("snippetsDisabledNotice")));  // no settings row: on
    QStringList caps;
    for (QLabel* cap : page.findChildren<QLabel*>(QStringLiteral("guideKeycap"))) caps << cap->text();
    EXPECT_EQ(
        caps,
        (QStringList{QStringLiteral("Right Alt"), QStringLiteral("Ctrl + Right Alt"), QStringLiteral("Alt+Space")}));

    // No row exists yet, so this yields the settings to start from; the update and save below put
    // the change into the store.
    AppSettings settings = AppSettings::resolve(context);
    settings.snippetsEnabled = false;
    context.update(settings);
    ASSERT_TRUE(context.save());
    // The page is told nothing directly. It has to notice the saved change by itself, perhaps on a
    // later turn, hence the wait.
    EXPECT_TRUE(
        test::waitUntil([&] { return page.findChild<QWidget*>(QStringLiteral("snippetsDisabledNotice")) != nullptr; }));
    auto* notice = page.findChild<QWidget*>(QStringLiteral("snippetsDisabledNotice"));
    EXPECT_EQ(notice->parentWidget()->objectName(), QStringLiteral("guideSnippetsCard"));

    settings.snippetsEnabled = true;
    context.update(settings);
    ASSERT_TRUE(context.save());
    EXPECT_TRUE(
        test::waitUntil([&] { return page.findChild<QWidget*>(QStringLiteral("snippetsDisabledNotice")) == nullptr; }));
}

namespace {
// Opens a whole window with its own update service, so no test here depends on the shared one. The
// window gets plain pointers to the service and the opener; each test holds its window in a local
// variable, which is gone before these members are.
class MainWindowServicesUi : public test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The base set-up comes first because it prepares the state. With this flag the window
        // opens on its main view and not on the setup wizard.
        state.setIsOnboarded(true);
    }
    std::unique_ptr<ui::WindowRoot> open()
    {
        ui::WindowRootOptions options;
        options.clock = clock();
        options.services = {&service, &opener, QStringLiteral("help@quilo.example")};
        auto root = std::make_unique<ui::WindowRoot>(state, *container, preferences, options);
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return root;
    }
    LocalHttpServer server;
    platform::QtHttpClient http;
    platform::FakeUrlOpener opener;
    platform::FakePreferences updatePrefs;
    UpdateService service{updatePrefs, http, opener, 41, server.url(QStringLiteral("/version.json"))};
};
}  // namespace

TEST_F(MainWindowServicesUi, ActivationChecksOnceAndTheModalOffersTheNewVersion)
{
    server.enqueue(ScriptedReply::json(
        200,
        QJsonDocument(
            VersionInfo{50, QStringLiteral("2.0"), {QStringLiteral("New")}, QStringLiteral("https://q.example/d")}
                .toJson())
            .toJson()));
    // The same answer twice: the check on activation takes the first, the modal's own check the
    // second.
    server.enqueue(ScriptedReply::json(
        200,
        QJsonDocument(
            VersionInfo{50, QStringLiteral("2.0"), {QStringLiteral("New")}, QStringLiteral("https://q.example/d")}
                .toJson())
            .toJson()));
    auto root = open();
    // The signal is sent by hand, so the test does not rely on the window system to activate the
    // application.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // The check finds a version to offer: the sidebar entry, then the modal with its own check.
    ASSERT_TRUE(test::waitUntil([&] { return root->findChild<ui::UpdateModal*>() != nullptr; }));
    auto* modal = root->findChild<ui::UpdateModal*>();
    ASSERT_TRUE(test::waitUntil([&] { return !modal->isLoading(); }));
    EXPECT_EQ(child<QPushButton>(root.get(), "sidebar.footer")->text(), uiText("update_available"));
    child<QCheckBox>(modal, "updateDontShowCheckbox")->setChecked(true);
    QTest::mouseClick(child<QPushButton>(modal, "updateLaterButton"), Qt::LeftButton);
    // Closing may destroy the modal only on a later turn, so its disappearance is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return root->findChild<ui::UpdateModal*>() == nullptr; }));
    EXPECT_EQ(service.loadCache()->dismissedVersion, 50);

    // The record is fresh and the version skipped: another activation asks nobody and shows nothing.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Something that must not happen cannot be waited for, so the event loop simply runs for a
    // while to give a wrong request or modal time to appear.
    QTest::qWait(100);
    // One request from the first activation and one from the modal; the second activation adds
    // none.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(root->findChild<ui::UpdateModal*>(), nullptr);
}

TEST_F(MainWindowServicesUi, TheFooterOpensTheFeedbackSheet)
{
    auto root = open();
    // No check has found an update here, so the footer button offers feedback.
    QTest::mouseClick(child<QPushButton>(root.get(), "sidebar.footer"), Qt::LeftButton);
    auto* sheet = root->findChild<ui::FeedbackSheet*>();
    ASSERT_TRUE(sheet);
    child<QPlainTextEdit>(sheet, "feedbackMessage")->setPlainText(QStringLiteral("Great"));
    QTest::mouseClick(child<QPushButton>(sheet, "feedbackSendButton"), Qt::LeftButton);
    ASSERT_EQ(opener.opened.size(), 1);
    // In a mailto URL the path is the recipient, which must be the address given in the window's
    // options.
    EXPECT_EQ(opener.opened.first().path(), QStringLiteral("help@quilo.example"));
}
