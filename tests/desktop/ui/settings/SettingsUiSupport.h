/*
 * Lets a test prepare settings, open the settings page on them, click its controls and read the
 * outcome from outside the page. Each open() replaces the page while the services under it stay,
 * so a second open() shows what the first left behind. Outcomes can be read through a separate
 * sqlite3 process, the mirror, the fake opener and login item, or the message boxes on screen.
 */
#pragma once

#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/settings/SettingsView.h"
#include "desktop/update/UpdateService.h"
#include "platform/http/QtHttpClient.h"
#include "platform/login/FakeLoginItem.h"
#include "platform/workspace/UrlOpener.h"
#include "support/AIFixture.h"
#include "support/GatedTranscriber.h"
#include "support/LocalHttpServer.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>

namespace quilo::test {

// The settings page over a real library file, with its own language-model
// engine, transcription settings, update service (fed by a local server),
// settings mirror and login item.
class SettingsUiFixture : public UiFixture {
protected:
    SettingsUiFixture()
    {
        gated.gateLoads = false;
        engineSettings = std::make_unique<EngineSettings>(ai.preferences, runtime, [] { return QStringLiteral("en"); });
        updates = std::make_unique<UpdateService>(ai.preferences, http, opener, 41,
                                                  server.url(QStringLiteral("/version.json")));
    }
    ~SettingsUiFixture() override
    {
        // Alerts are closed while the page still exists, and the page goes before the services it
        // was given.
        closeAlerts();
        page.reset();
    }

    ui::SettingsPageServices services(platform::LoginItem& login)
    {
        // The lambda captures this fixture, so the page must not outlive it. It reads
        // trayAvailable when called, not when the services are put together.
        return {mirror, *aiEngine, *engineSettings, *updates, login, opener, [this] { return trayAvailable; }, {},
                {},     {}};
    }
    ui::SettingsPageServices services() { return services(fakeLogin); }

    ui::SettingsView* open(platform::Preferences& prefs, platform::LoginItem& login)
    {
        // The new page is built before the assignment destroys the old one; a test that wants only
        // one alive at a time resets page first.
        page = std::make_unique<ui::SettingsView>(context(), state, prefs, services(login));
        page->resize(700, 900);
        page->show();
        // The window manager activates the new window when it gets to it, and
        // activation gives the page's first control the keyboard, which scrolls
        // the page to it: the page is settled once its window is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        QCoreApplication::processEvents();
        return page.get();
    }
    ui::SettingsView* open() { return open(preferences, fakeLogin); }

    template <typename T = QWidget>
    T* find(const char* name) const
    {
        T* found = page ? page->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        // EXPECT does not stop the test, so the caller still gets a null pointer back.
        EXPECT_NE(found, nullptr) << "no " << name;
        return found;
    }

    // Clicks a control in the middle, as the user would.
    static void click(QWidget* widget)
    {
        // ASSERT leaves only this function: the calling test goes on after a null widget.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCoreApplication::processEvents();
    }

    void configureOllama()
    {
        aiSettings->setOllamaModel(QStringLiteral("llama3"));
        aiSettings->setVendor(LLMVendor::ollama);
        runTask(aiEngine->reconfigure());
        ASSERT_TRUE(aiEngine->isConfigured());
    }
    void configureCloud()
    {
        ai.setField(*aiSettings, LLMVendor::openAI, "apiKey", QStringLiteral("sk-test"));
        aiSettings->setVendor(LLMVendor::openAI);
        runTask(aiEngine->reconfigure());
        // Checks that text would leave the device, where configureOllama checks only that an
        // engine is configured.
        ASSERT_TRUE(aiEngine->sendsTextOffDevice());
    }

    // A column of the stored record, as the sqlite3 program reads it.
    QString storedText(const char* column)
    {
        // Another process sees only what was committed to the file, so a change still pending in
        // the context cannot pass for a stored one. The column is pasted into the SQL and must be
        // a plain column name.
        QProcess sqlite;
        sqlite.start(
            QStringLiteral("sqlite3"),
            {storePath(),
             QStringLiteral("SELECT %1 FROM app_settings ORDER BY row_id LIMIT 1;").arg(QLatin1String(column))});
        if (!sqlite.waitForFinished(10'000)) return QStringLiteral("<sqlite3 did not answer>");
        QString out = QString::fromUtf8(sqlite.readAllStandardOutput());
        // Drops only the newline that sqlite3 puts after the row, so a value that ends in a
        // newline keeps its own.
        if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
        return out;
    }
    // Text that is not a number converts to 0, so a NULL column and the no-answer message read as
    // 0 too; storedText tells them apart.
    qint64 stored(const char* column) { return storedText(column).toLongLong(); }
    void storeRecord(const std::function<void(AppSettings&)>& change)
    {
        // Goes through the context the page is opened on, so a call before open() sets what the
        // page starts from.
        AppSettings record = AppSettings::resolve(context());
        change(record);
        context().update(record);
        ASSERT_TRUE(context().save().has_value());
    }
    void refuseSettingsWrites()
    {
        // Makes each UPDATE of the table abort while reads go on working. INSERT is not caught,
        // and nothing here removes the trigger, so storeRecord calls belong before this one.
        rawExecute(
            QStringLiteral("CREATE TRIGGER refuse_settings BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, "
                           "'refused by test'); END"));
    }

    // The alerts now open, by object name.
    static QList<QMessageBox*> alerts(const char* name)
    {
        // Only visible boxes count, so one that was closed but not yet deleted is left out.
        QList<QMessageBox*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->isVisible() && box->objectName() == QLatin1String(name))
                found << box;
        return found;
    }
    static void closeAlerts()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->close();
        QCoreApplication::processEvents();
    }

    // The order of these members matters: aiSettings is made from ai, aiEngine from aiSettings and
    // runtime from gated, so each must follow its source. The constructor body makes
    // engineSettings and updates once the rest exists.
    AISettingsFixture ai;
    std::unique_ptr<AISettings> aiSettings = ai.makeSettings();
    std::unique_ptr<AIEngine> aiEngine = std::make_unique<AIEngine>(*aiSettings);
    GatedTranscribers gated;
    TranscriptionRuntime runtime = gated.makeRuntime();
    std::unique_ptr<EngineSettings> engineSettings;
    SettingsManager mirror;
    LocalHttpServer server;
    platform::QtHttpClient http;
    platform::FakeUrlOpener opener;
    std::unique_ptr<UpdateService> updates;
    platform::FakeLoginItem fakeLogin;
    bool trayAvailable = true;
    std::unique_ptr<ui::SettingsView> page;
};

}  // namespace quilo::test
