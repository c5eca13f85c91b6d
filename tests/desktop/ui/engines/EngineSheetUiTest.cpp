#include "EngineUiSupport.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/AccessibleTree.h"
#include "desktop/ui/ContrastAudit.h"
#include "desktop/ui/LayoutAudit.h"
#include "desktop/ui/engines/AIEngineSettingsSection.h"
#include "desktop/ui/engines/AIEngineSheet.h"
#include "desktop/ui/engines/AINotConfiguredBanner.h"
#include "desktop/ui/engines/CloudProviderPane.h"
#include "desktop/ui/engines/ConnectionTestPill.h"
#include "desktop/ui/settings/SettingsBlocks.h"
#include "platform/ondevice/FakeOnDeviceLanguageModel.h"
#include "support/LocalHttpServer.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

using namespace quilo;
using namespace quilo::test;
using V = LLMVendor;

namespace {

class EngineSheetUiTest : public EngineUiFixture {
protected:
    ui::AIEngineSheet* openSheet()
    {
        auto* sheet = new ui::AIEngineSheet(context());
        sheet->show();
        return sheet;
    }
    // Types into a field as a user would (every keystroke is stored).
    void type(QWidget* root, const char* fieldId, const QString& text)
    {
        auto* input = child<QLineEdit>(root, QStringLiteral("cloud.field.") + QLatin1String(fieldId));
        ASSERT_NE(input, nullptr);
        input->setFocus();
        input->selectAll();
        QTest::keyClick(input, Qt::Key_Delete);
        QTest::keyClicks(input, text);
    }
    ui::ConnectionTestPill* pillAfterTest(QWidget* root)
    {
        auto* pill = root->findChild<ui::ConnectionTestPill*>();
        EXPECT_TRUE(waitUntil([&] { return pill && pill->isVisibleTo(root); })) << "no test result";
        return pill;
    }
    QString stored(V vendor, const char* fieldId)
    {
        return runTask(settings->fieldValues(vendor)).value(QString::fromLatin1(fieldId));
    }

    LocalHttpServer server;
};

}  // namespace

TEST_F(EngineSheetUiTest, ACloudVendorBecomesTheEngineOnlyAfterASuccessfulTest)
{
    auto* section = new ui::AIEngineSettingsSection(context());
    section->show();
    EXPECT_EQ(child<QLabel>(section, QStringLiteral("aiSection.name"))->text(), uiText("settings_ai_none"));
    EXPECT_EQ(child<ui::SettingsIcon>(section, QStringLiteral("aiSection.icon"))->icon(),
              QStringLiteral("sparkles.slash"));

    ui::AIEngineSheet* sheet = openSheet();
    // No on-device model on Linux: the sheet opens on the cloud tab, its own tab stays, disabled.
    EXPECT_EQ(sheet->pane(), V::Pane::cloud);
    QWidget* tabs = child<QWidget>(sheet, QStringLiteral("aiSheet.tabs"));
    EXPECT_EQ(tabs->findChildren<QAbstractButton*>().size(), 3);
    EXPECT_FALSE(child<QAbstractButton>(tabs, QStringLiteral("setup.tab.0"))->isEnabled());
    EXPECT_EQ(child<QComboBox>(sheet, QStringLiteral("cloud.vendor"))->currentText(),
              QStringLiteral("Anthropic Claude"));
    EXPECT_FALSE(child<QWidget>(sheet, QStringLiteral("cloud.testAndUse"))->isEnabled()) << "nothing entered";
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("aiSheet.status"))->text(), uiText("settings_ai_none"));

    auto* picker = child<QComboBox>(sheet, QStringLiteral("cloud.vendor"));
    picker->setCurrentIndex(V::cloudVendors().indexOf(V::customOpenAI));
    type(sheet, "baseURL", server.url(QStringLiteral("/v1")));
    type(sheet, "apiKey", QStringLiteral("  sk-wrong "));
    type(sheet, "model", QStringLiteral("local-model"));
    EXPECT_EQ(child<QLineEdit>(sheet, QStringLiteral("cloud.field.apiKey"))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(sheet, QStringLiteral("cloud.field.apiKey"))->text(), QStringLiteral("  sk-wrong "))
        << "the input keeps what was typed";

    // A refused key: the pill says so and nothing becomes the engine.
    server.enqueue(ScriptedReply::json(401, R"({"error":{"message":"bad key"}})"));
    click(sheet, QStringLiteral("cloud.testAndUse"));
    ui::ConnectionTestPill* pill = pillAfterTest(sheet);
    EXPECT_EQ(pill->text(), uiText("ai_invalid_credentials"));
    EXPECT_FALSE(pill->isSuccess());
    EXPECT_EQ(settings->vendor(), std::nullopt);
    EXPECT_EQ(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-wrong"))
        << "the stored key is trimmed";
    EXPECT_EQ(secrets.items().value(AISettings::account(V::customOpenAI, QStringLiteral("apiKey"))),
              QStringLiteral("sk-wrong"));
    for (const QString& key : preferences.keys())
        EXPECT_FALSE(key.endsWith(QStringLiteral("apiKey"))) << key.toStdString();

    // A vendor's message that looks like markup is shown as the characters it is.
    const QString html =
        QStringLiteral("<b>Upstream</b> failed, see <a href='https://x.example/?token=abc'>status</a>");
    server.enqueue(
        ScriptedReply::json(400, QJsonDocument(QJsonObject{{"error", QJsonObject{{"message", html}}}}).toJson()));
    click(sheet, QStringLiteral("cloud.testAndUse"));
    pill = pillAfterTest(sheet);
    auto* pillText = child<QLabel>(pill, QStringLiteral("connectionTestPill.text"));
    EXPECT_EQ(pillText->textFormat(), Qt::PlainText);
    EXPECT_EQ(pillText->text(), QStringLiteral("<b>Upstream</b> failed, see <a href='https://x.example/'>status</a>"));
    EXPECT_EQ(settings->vendor(), std::nullopt);

    // The right key: the vendor is stored and everything showing the engine follows, the sheet still open.
    type(sheet, "apiKey", QStringLiteral("sk-right"));
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"Hi"}}]})"));
    click(sheet, QStringLiteral("cloud.testAndUse"));
    pill = pillAfterTest(sheet);
    EXPECT_TRUE(pill->isSuccess());
    EXPECT_EQ(pill->text(), uiText("ai_test_ok"));
    EXPECT_EQ(settings->vendor(), V::customOpenAI);
    EXPECT_EQ(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-right"));
    ASSERT_TRUE(waitUntil([&] { return shown(sheet, QStringLiteral("cloud.inUse")); }));
    EXPECT_TRUE(shown(sheet, QStringLiteral("cloud.testAgain")));
    EXPECT_FALSE(shown(sheet, QStringLiteral("cloud.testAndUse")));
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("aiSheet.status"))->text(),
              QStringLiteral("Custom (OpenAI-compatible)"));
    EXPECT_EQ(child<QLabel>(section, QStringLiteral("aiSection.name"))->text(),
              QStringLiteral("Custom (OpenAI-compatible)"));
    EXPECT_EQ(child<QLabel>(section, QStringLiteral("aiSection.hint"))->text(), uiText("settings_ai_cloud_hint"));
    EXPECT_EQ(child<ui::SettingsIcon>(section, QStringLiteral("aiSection.icon"))->icon(), QStringLiteral("sparkles"));
    EXPECT_TRUE(waitUntil([&] { return picker->itemText(picker->currentIndex()).endsWith(QStringLiteral("\u2713")); }));

    // Switching vendor clears the pill and stores nothing; switching tabs and back starts afresh on the chosen vendor.
    picker->setCurrentIndex(V::cloudVendors().indexOf(V::openAI));
    EXPECT_FALSE(shown(sheet, QStringLiteral("connectionTestPill")));
    EXPECT_EQ(settings->vendor(), V::customOpenAI);
    click(tabs, QStringLiteral("setup.tab.2"));
    EXPECT_EQ(sheet->pane(), V::Pane::ollama);
    click(tabs, QStringLiteral("setup.tab.1"));
    EXPECT_EQ(child<QComboBox>(sheet, QStringLiteral("cloud.vendor"))->currentIndex(),
              V::cloudVendors().indexOf(V::openAI));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));

    // The next sheet opens on the stored vendor.
    ui::AIEngineSheet* again = openSheet();
    EXPECT_EQ(again->cloudVendor(), V::customOpenAI);
    EXPECT_TRUE(waitUntil([&] {
        return child<QLineEdit>(again, QStringLiteral("cloud.field.apiKey"))->text() == QStringLiteral("sk-right");
    }));
}

// The on-device tab cannot be chosen on Linux: why is said under the tabs,
// where it reads without a mouse (not only in the tab's tooltip), and the
// sheet reads in a light and in a dark desktop: on the cloud tab and on the
// Ollama tab with no server, their fields' edges, the faint dot of their
// notes, and buttons of one height side by side.
TEST_F(EngineSheetUiTest, TheTabThatCannotBeChosenSaysWhyUnderTheTabs)
{
    OllamaProbeGate noServer;  // answers that nothing runs
    OllamaRecoveryModel::Actions ollama;
    ollama.probe = noServer.action();
    ollama.start = []() -> QCoro::Task<bool> { co_return false; };
    ollama.installationCheck = [] { return false; };
    const QList<QPair<QString, double>> dots = {{QStringLiteral("setup.bullet.dot"), 3.0}};
    auto audit = [&](QWidget* sheet) {
        const QStringList problems =
            ContrastAudit::problems(sheet) + ContrastAudit::markProblems(sheet, dots) + LayoutAudit::unevenRows(sheet);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    };
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    for (const auto& [name, palette] :
         {std::pair{"light", lightDesktopPalette()}, std::pair{"dark", darkDesktopPalette()}}) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        QPointer<ui::AIEngineSheet> sheet = new ui::AIEngineSheet(context(ollama));
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        auto* tab = child<QAbstractButton>(sheet, QStringLiteral("setup.tab.0"));
        ASSERT_FALSE(tab->isEnabled());
        auto* reason = child<QLabel>(sheet, QStringLiteral("aiSheet.tabReason"));
        ASSERT_NE(reason, nullptr);
        EXPECT_TRUE(reason->isVisible());
        EXPECT_EQ(reason->text(), tab->toolTip());
        EXPECT_FALSE(reason->text().isEmpty());
        EXPECT_GE(ContrastAudit::markContrast(reason), 4.5);
        ASSERT_TRUE(shown(sheet, QStringLiteral("cloud.keychainNote")));
        audit(sheet);
        const QString shots = qEnvironmentVariable("QUILO_UI_SHOTS");
        if (!shots.isEmpty())
            sheet->grab().save(shots + QStringLiteral("/engine-sheet-%1.png").arg(QLatin1String(name)));
        click(sheet, QStringLiteral("setup.tab.2"));
        ASSERT_TRUE(waitUntil([&] { return shown(sheet, QStringLiteral("ollama.notRunning")); }));
        ASSERT_TRUE(shown(sheet, QStringLiteral("ollama.privacyNote")));
        audit(sheet);
        if (!shots.isEmpty())
            sheet->grab().save(shots + QStringLiteral("/engine-sheet-ollama-%1.png").arg(QLatin1String(name)));
        delete sheet.data();
    }
}

TEST_F(EngineSheetUiTest, EditingTheAddressOfTheVendorInUseAppliesWhenEditingEnds)
{
    settings->setVendor(V::customOpenAI);
    runTask(settings->setField(server.url(QStringLiteral("/v1")), LLMVendor(V::customOpenAI).fields().at(0),
                               V::customOpenAI));
    ui::AIEngineSheet* sheet = openSheet();
    auto* base = child<QLineEdit>(sheet, QStringLiteral("cloud.field.baseURL"));
    ASSERT_TRUE(waitUntil([&] { return base->text() == server.url(QStringLiteral("/v1")); }));
    type(sheet, "baseURL", QStringLiteral("https://half"));
    EXPECT_EQ(stored(V::customOpenAI, "baseURL"), server.url(QStringLiteral("/v1"))) << "a half-typed host is not used";
    QTest::keyClick(base, Qt::Key_Return);  // editing ends
    EXPECT_TRUE(waitUntil([&] { return stored(V::customOpenAI, "baseURL") == QStringLiteral("https://half"); }));
}

// Return in the cloud form tests and uses it once it can be tested, from any
// of its fields; before that it does nothing, and the sheet stays open.
TEST_F(EngineSheetUiTest, ReturnInTheFilledFormTestsAndUsesIt)
{
    ui::AIEngineSheet* sheet = openSheet();
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
    child<QComboBox>(sheet, QStringLiteral("cloud.vendor"))
        ->setCurrentIndex(V::cloudVendors().indexOf(V::customOpenAI));
    ASSERT_FALSE(child<QWidget>(sheet, QStringLiteral("cloud.testAndUse"))->isEnabled());
    QTest::keyClick(child<QLineEdit>(sheet, QStringLiteral("cloud.field.baseURL")), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty()) << "tested an empty form";
    EXPECT_TRUE(sheet->isVisible());

    type(sheet, "baseURL", server.url(QStringLiteral("/v1")));
    type(sheet, "apiKey", QStringLiteral("sk-right"));
    type(sheet, "model", QStringLiteral("local-model"));
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"Hi"}}]})"));
    QTest::keyClick(child<QLineEdit>(sheet, QStringLiteral("cloud.field.baseURL")), Qt::Key_Return);
    EXPECT_TRUE(pillAfterTest(sheet)->isSuccess());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(settings->vendor(), std::optional<LLMVendor>(V::customOpenAI));
    EXPECT_TRUE(sheet->isVisible());
}

// A keyboard user starts a test with Space: when it ends the focus is still in
// the test row, so typing on does not land in (and erase) the stored address.
TEST_F(EngineSheetUiTest, AfterATestTheFocusStaysOnThePanesOwnButton)
{
    ui::AIEngineSheet* sheet = openSheet();
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
    auto* picker = child<QComboBox>(sheet, QStringLiteral("cloud.vendor"));
    picker->setCurrentIndex(V::cloudVendors().indexOf(V::customOpenAI));
    type(sheet, "baseURL", server.url(QStringLiteral("/v1")));
    type(sheet, "apiKey", QStringLiteral("sk-right"));
    type(sheet, "model", QStringLiteral("local-model"));
    auto* base = child<QLineEdit>(sheet, QStringLiteral("cloud.field.baseURL"));

    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* buttonAfter;
    };
    const Case cases[] = {
        {"refused: the same button", 401, R"({"error":{"message":"bad key"}})", "cloud.testAndUse"},
        {"accepted: the button that replaces it", 200, R"({"choices":[{"message":{"content":"Hi"}}]})",
         "cloud.testAgain"},
        {"tested again", 200, R"({"choices":[{"message":{"content":"Hi"}}]})", "cloud.testAgain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* button = QString::fromLatin1(c.name) == QLatin1String("tested again")
            ? child<QWidget>(sheet, QStringLiteral("cloud.testAgain"))
            : child<QWidget>(sheet, QStringLiteral("cloud.testAndUse"));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return button->hasFocus(); }));
        server.enqueue(ScriptedReply::json(c.status, c.body));
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_FALSE(base->hasFocus()) << "while the test runs";
        pillAfterTest(sheet);
        QCoreApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, child<QWidget>(sheet, QString::fromLatin1(c.buttonAfter)))
            << (focused ? focused->objectName().toStdString() : std::string("nothing"));
        EXPECT_FALSE(base->hasSelectedText());
        // The next key goes where the focus is, never into the address.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_X);
        EXPECT_EQ(base->text(), server.url(QStringLiteral("/v1")));
        EXPECT_EQ(stored(V::customOpenAI, "baseURL"), server.url(QStringLiteral("/v1")));
    }
}

// With the keyboard alone the sheet reads from top to bottom: the chosen tab
// (the tabs are one stop), the form's fields and its test button, then Done,
// and round again; also after another vendor's fields were built in place of
// the first one's.
TEST_F(EngineSheetUiTest, TabFollowsTheTabsTheFormAndThenDone)
{
    ui::AIEngineSheet* sheet = openSheet();
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
    ASSERT_EQ(sheet->pane(), V::Pane::cloud);
    auto walk = [&] {
        QWidget* start = child<QWidget>(sheet, QStringLiteral("setup.tab.1"));
        start->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(waitUntil([&] { return start->hasFocus(); }));
        QStringList names{start->objectName()};
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* w = QApplication::focusWidget();
            if (!w || w == start) break;
            names << w->objectName();
        }
        return names;
    };
    EXPECT_EQ(walk(), (QStringList{"setup.tab.1", "cloud.vendor", "cloud.field.apiKey", "aiSheet.done"}));

    auto* picker = child<QComboBox>(sheet, QStringLiteral("cloud.vendor"));
    picker->setCurrentIndex(V::cloudVendors().indexOf(V::customOpenAI));
    ASSERT_TRUE(shown(sheet, QStringLiteral("cloud.field.model")));
    type(sheet, "baseURL", server.url(QStringLiteral("/v1")));
    type(sheet, "apiKey", QStringLiteral("sk-key"));
    type(sheet, "model", QStringLiteral("local-model"));
    EXPECT_EQ(walk(),
              (QStringList{"setup.tab.1", "cloud.vendor", "cloud.field.baseURL", "cloud.field.apiKey",
                           "cloud.field.model", "cloud.testAndUse", "aiSheet.done"}));
    // Backwards from the first tab: Done, the last of the round.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(sheet, QStringLiteral("aiSheet.done")));
}

// A screen reader's Toggle action on a tab shows that tab's pane, as a click
// does: it is the only tab that says it is chosen. On the chosen tab it
// changes nothing.
TEST_F(EngineSheetUiTest, AScreenReadersToggleOnATabShowsItsPane)
{
    ui::AIEngineSheet* sheet = openSheet();
    ASSERT_EQ(sheet->pane(), V::Pane::cloud);
    auto tab = [&](int i) { return child<QAbstractButton>(sheet, QStringLiteral("setup.tab.%1").arg(i)); };
    auto checked = [&] {
        QList<int> out;
        for (int i = 0; i < 3; ++i)
            if (QAccessible::queryAccessibleInterface(tab(i))->state().checked) out << i;
        return out;
    };
    for (const auto& [index, pane] :
         {std::pair{2, V::Pane::ollama}, std::pair{2, V::Pane::ollama}, std::pair{1, V::Pane::cloud}}) {
        SCOPED_TRACE(index);
        QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(tab(index))->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(sheet->pane(), pane);
        EXPECT_EQ(checked(), QList<int>{index});
        EXPECT_TRUE(shown(sheet, pane == V::Pane::ollama ? QStringLiteral("ollama") : QStringLiteral("cloud.vendor")));
    }
}

// The login keyring is locked and the user declines to unlock it: the sheet
// asks once when it opens and once when the key is finished, says that the
// key is not stored, and shows no tick for it; the test says why it fails.
TEST_F(EngineSheetUiTest, ALockedKeyringIsAskedOnceWhenTheSheetOpensAndOnceWhenTheKeyIsFinished)
{
    secrets.setLocked(true);
    ui::AIEngineSheet* sheet = openSheet();
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
    ASSERT_TRUE(waitUntil([&] { return secrets.unlockRequests() == 1; }));
    auto* picker = child<QComboBox>(sheet, QStringLiteral("cloud.vendor"));
    picker->setCurrentIndex(V::cloudVendors().indexOf(V::openAI));
    auto* problem = child<QLabel>(sheet, QStringLiteral("cloud.keyringProblem"));
    ASSERT_TRUE(waitUntil([&] { return problem->isVisibleTo(sheet); }));
    EXPECT_EQ(problem->text(), uiText("ai_keyring_locked"));

    type(sheet, "apiKey", QStringLiteral("sk-abcdefghij"));
    ASSERT_TRUE(waitUntil([] { return !backgroundWorkRunning(); }));
    EXPECT_EQ(secrets.unlockRequests(), 1) << "typing asks nothing";
    EXPECT_EQ(problem->text(), uiText("ai_keyring_locked"));
    EXPECT_FALSE(picker->currentText().contains(QStringLiteral("\u2713")));

    // The key is finished as the focus moves on (Return would also test it).
    QTest::keyClick(child<QLineEdit>(sheet, QStringLiteral("cloud.field.apiKey")), Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return secrets.unlockRequests() == 2; }));
    click(sheet, QStringLiteral("cloud.testAndUse"));
    ui::ConnectionTestPill* pill = pillAfterTest(sheet);
    EXPECT_EQ(pill->text(), uiText("ai_keyring_locked_test"));
    EXPECT_EQ(secrets.unlockRequests(), 3);
    EXPECT_TRUE(secrets.items().isEmpty());
}

// The keyring is locked: the note that the key is not stored is read out as
// it appears in the sheet, without the focus moving to it.
TEST_F(EngineSheetUiTest, ALockedKeyringIsReadOutAsItAppears)
{
    if (test::rerunWithScreenReader()) return;
    const test::AccessibleAlerts alerts;
    ASSERT_TRUE(alerts.listening());
    secrets.setLocked(true);
    ui::AIEngineSheet* sheet = openSheet();
    auto* picker = child<QComboBox>(sheet, QStringLiteral("cloud.vendor"));
    picker->setCurrentIndex(V::cloudVendors().indexOf(V::openAI));
    auto* problem = child<QLabel>(sheet, QStringLiteral("cloud.keyringProblem"));
    ASSERT_TRUE(waitUntil([&] { return problem->isVisibleTo(sheet); }));
    EXPECT_TRUE(waitUntil([] { return test::AccessibleAlerts::said(uiText("ai_keyring_locked")); }))
        << test::AccessibleAlerts::told().join(u'\n').toStdString();
}

// A key the keyring refused while the sheet was open: the sheet is closed
// and opened again once the keyring works, holding the old key. The sheet
// says at once that the typed key was not stored, and the vendor carries no
// tick for the old one.
TEST_F(EngineSheetUiTest, AKeyNotStoredIsToldWhenTheSheetOpensAgainAndTheOldKeyHasNoTick)
{
    ASSERT_TRUE(secrets.write(AISettings::account(V::openAI, QStringLiteral("apiKey")), QStringLiteral("sk-old")));
    secrets.setAvailable(false);
    {
        ui::AIEngineSheet* sheet = openSheet();
        const auto closing = qScopeGuard([sheet] { delete sheet; });
        child<QComboBox>(sheet, QStringLiteral("cloud.vendor"))->setCurrentIndex(V::cloudVendors().indexOf(V::openAI));
        type(sheet, "apiKey", QStringLiteral("sk-new"));
        auto* problem = child<QLabel>(sheet, QStringLiteral("cloud.keyringProblem"));
        ASSERT_TRUE(waitUntil([&] { return problem->isVisibleTo(sheet); }));
        EXPECT_EQ(problem->text(), uiText("ai_keyring_unavailable"));
        ASSERT_TRUE(waitUntil([] { return !backgroundWorkRunning(); }));
    }
    secrets.setAvailable(true);
    ui::AIEngineSheet* sheet = openSheet();
    const auto closing = qScopeGuard([sheet] { delete sheet; });
    auto* picker = child<QComboBox>(sheet, QStringLiteral("cloud.vendor"));
    picker->setCurrentIndex(V::cloudVendors().indexOf(V::openAI));
    auto* problem = child<QLabel>(sheet, QStringLiteral("cloud.keyringProblem"));
    EXPECT_TRUE(problem->isVisibleTo(sheet)) << "told from the start";
    EXPECT_EQ(problem->text(), uiText("ai_keyring_unavailable"));
    ASSERT_TRUE(waitUntil([] { return !backgroundWorkRunning(); }));
    EXPECT_FALSE(picker->itemText(picker->currentIndex()).contains(QStringLiteral("\u2713")))
        << picker->itemText(picker->currentIndex()).toStdString();
    EXPECT_EQ(secrets.items().value(AISettings::account(V::openAI, QStringLiteral("apiKey"))),
              QStringLiteral("sk-old"));
}

TEST_F(EngineSheetUiTest, TheBannerCarriesThePagesTextsAndOpensTheSheet)
{
    const QString message = QStringLiteral("<i>Rules</i> need an engine. ").repeated(8);
    auto* bar = new ui::AINotConfiguredBanner(QStringLiteral("Needs AI"), message,
                                              ui::AINotConfiguredBanner::Style::bar, context());
    bar->resize(420, 10);
    bar->show();
    EXPECT_EQ(child<QLabel>(bar, QStringLiteral("aiBanner.title"))->text(), QStringLiteral("Needs AI"));
    auto* text = child<QLabel>(bar, QStringLiteral("aiBanner.message"));
    EXPECT_EQ(text->text(), message);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->wordWrap());
    click(bar, QStringLiteral("aiBanner.setup"));
    EXPECT_TRUE(waitUntil([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("aiSheet") && w->isVisible()) return true;
        return false;
    }));
}

TEST_F(EngineSheetUiTest, WhereTheSystemHasAnOnDeviceModelItsTestMakesItTheEngine)
{
    platform::FakeOnDeviceLanguageModel model;
    platform::OnDeviceLanguageModel::setShared(&model);
    auto restore = qScopeGuard([] { platform::OnDeviceLanguageModel::setShared(nullptr); });

    // Switched off: the reason, and no test.
    model.unavailability = platform::OnDeviceUnavailability{platform::OnDeviceUnavailability::Kind::notEnabled, {}};
    ui::AIEngineSheet* off = openSheet();
    EXPECT_EQ(off->pane(), V::Pane::cloud) << "no stored vendor and the model unusable";
    click(off, QStringLiteral("setup.tab.0"));
    EXPECT_TRUE(shown(off, QStringLiteral("onDevice.unavailable")));
    EXPECT_FALSE(shown(off, QStringLiteral("onDevice.testAndUse")));
    EXPECT_TRUE(shown(off, QStringLiteral("onDevice.privacyNote")));
    off->close();

    model.unavailability.reset();
    ui::AIEngineSheet* sheet = openSheet();
    ASSERT_EQ(sheet->pane(), V::Pane::onDevice);
    click(sheet, QStringLiteral("onDevice.testAndUse"));
    ASSERT_TRUE(waitUntil([&] { return settings->vendor() == V::appleIntelligence; }));
    EXPECT_TRUE(waitUntil([&] {
        return shown(sheet, QStringLiteral("onDevice.inUse")) && shown(sheet, QStringLiteral("onDevice.testAgain"));
    }));
    EXPECT_FALSE(shown(sheet, QStringLiteral("onDevice.testAndUse")));
    EXPECT_EQ(model.calls.size(), 1);
}

TEST(AIEngineSettingsSection, TheHintFollowsTheKindOfEngine)
{
    using S = ui::AIEngineSettingsSection;
    struct Case {
        bool configured;
        std::optional<LLMVendor> vendor;
        const char* key;
    };
    const Case cases[]{
        {false, V::openAI, "settings_ai_none_hint"},   {true, V::appleIntelligence, "settings_ai_apple_quality_hint"},
        {true, std::nullopt, "settings_ai_none_hint"}, {true, V::ollama, "settings_ai_ollama_quality_hint"},
        {true, V::bedrock, "settings_ai_cloud_hint"},
    };
    for (const Case& c : cases) EXPECT_STREQ(S::hintKey(c.configured, c.vendor), c.key);
}
