#include "desktop/ai/AIEngine.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/Snippet.h"
#include "desktop/model/SupportedLanguage.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/ContrastAudit.h"
#include "desktop/ui/LayoutAudit.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/WindowPageServices.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/corrections/CorrectionEditorSheet.h"
#include "desktop/ui/corrections/CorrectionsView.h"
#include "desktop/ui/feedback/FeedbackSheet.h"
#include "desktop/ui/rules/RuleEditor.h"
#include "desktop/ui/rules/RulesPage.h"
#include "desktop/ui/settings/SettingsView.h"
#include "desktop/ui/snippets/SnippetEditorSheet.h"
#include "desktop/ui/snippets/SnippetsView.h"
#include "desktop/ui/status/LanguagePicker.h"
#include "desktop/ui/status/StatusPage.h"
#include "desktop/ui/window/Sidebar.h"
#include "desktop/update/UpdateService.h"
#include "platform/login/FakeLoginItem.h"
#include "platform/workspace/UrlOpener.h"
#include "support/AIFixture.h"
#include "support/GatedTranscriber.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

using namespace quilo;
using namespace quilo::test;

namespace {

// The main window's pages as a demanding user reads them: at the default and
// the smallest size, in a light and a dark desktop palette, with no language
// model set up (so the banners show) and long, look-alike names.
class PageLookUiTest : public UiFixture, protected WindowPageServices {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        start();
    }
    void TearDown() override
    {
        QApplication::setPalette(original);
        UiFixture::TearDown();
    }

    ui::PageFactories pages()
    {
        return WindowPageServices::pages([] { return platform::MicrophoneCheck{}; });
    }

    void storeLookAlikes()
    {
        for (int i = 1; i <= 4; ++i)
            store(onALongDate(Rule::make(QStringLiteral("Application number %1").arg(i),
                                         QStringLiteral("org.example.App%1").arg(i), QStringLiteral("Be brief."))));
        store(Correction::make(QStringLiteral("Formal"), QStringLiteral("Make it formal")));
        store(Snippet::make(QStringLiteral("addr"), QStringLiteral("1 Main Street")));
        addNote(QStringLiteral("A note"), berlinTime(2026, 9, 26, 9, 30));  // a long weekday and month
        addRecording(QStringLiteral("A dictation"), berlinTime(2026, 9, 23, 9, 30));
        AppSettings settings = AppSettings::resolve(context());
        settings.snippetsEnabled = false;  // the snippets page shows its banner
        context().update(settings);
        ASSERT_TRUE(context().save().has_value());
    }

    void show(MainWindowTab tab)
    {
        state.setMainWindowTab(tab);
        settle();
        selectFirstRow(root.get());
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(30);
        }
    }
    template <typename T>
    T* find(const char* name) const
    {
        for (T* w : root->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }

    // Each named field of `sheet`, given the focus from the keyboard, shows a
    // ring: its edge turns from the plain one to another colour that still
    // stands 3:1 from the window and from the field's fill.
    void expectRings(QDialog* sheet, const QList<const char*>& names, const QString& shotName)
    {
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        for (const char* name : names) {
            SCOPED_TRACE(name);
            auto* field = sheet->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(field, nullptr);
            const QRect leftEdge(0, 0, 3, field->height());
            auto* elsewhere =
                sheet->findChild<QWidget*>(QString::fromLatin1(names.first() == name ? names.last() : names.first()));
            if (elsewhere == field) {
                // A sheet of one field: its Cancel button holds the focus meanwhile.
                elsewhere = sheet->findChild<QPushButton*>();
            }
            elsewhere->setFocus(Qt::TabFocusReason);
            settle();
            ASSERT_FALSE(field->hasFocus());
            const QImage plain = onScreen(field, leftEdge);
            field->setFocus(Qt::TabFocusReason);
            settle();
            ASSERT_TRUE(field->hasFocus());
            const QImage ringed = onScreen(field, leftEdge);
            EXPECT_GE(strongestChange(plain, ringed), 1.5) << "no ring to be seen";
            EXPECT_GE(ContrastAudit::fieldEdgeContrast(field), 3.0) << "the ring";
            shot(sheet, shotName + QLatin1Char('-') + QString::fromLatin1(name));
        }
    }

    const QPalette original = QApplication::palette();
    std::unique_ptr<ui::WindowRoot> root;
};

QString tabName(MainWindowTab tab) { return QString::fromLatin1(mainWindowTabRawValue(tab)); }

}  // namespace

// At the default and the smallest size: a note's and a dictation's date stay
// on one line and are never cut (a shorter form stands in); the rules' look-alike
// names can be told apart; at the default size every list is as wide as the others.
TEST_F(PageLookUiTest, TheLibraryAndEditingPagesReadWellAtEverySize)
{
    storeLookAlikes();
    root = openMainWindow(pages());
    const QSize sizes[] = {{1080, 720}, {600, 500}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(size.width());
        root->resize(size);
        settle();
        ASSERT_EQ(root->size(), size);

        for (const auto& [tab, name] : {std::pair{MainWindowTab::notes, "notes.detail.date"},
                                        std::pair{MainWindowTab::history, "history.detail.date"}}) {
            show(tab);
            auto* date = find<ui::ElidedLabel>(name);
            ASSERT_NE(date, nullptr) << name;
            EXPECT_LT(date->height(), 2 * date->fontMetrics().lineSpacing()) << name;
            EXPECT_FALSE(date->shownText().contains(QChar(0x2026))) << date->shownText().toStdString();
            EXPECT_TRUE(date->shownText().contains(QLatin1String("26"))
                        || date->shownText().contains(QLatin1String("23")))
                << date->shownText().toStdString();
            if (size.width() == 1080) {
                EXPECT_EQ(date->shownText(), date->text()) << "the long form where it fits";
            }
            shot(root.get(), QStringLiteral("look-%1-%2").arg(tabName(tab)).arg(size.width()));
        }

        show(MainWindowTab::rules);
        QStringList names;
        for (auto* name : root->findChildren<ui::ElidedLabel*>(QStringLiteral("rules.row.name")))
            if (name->isVisible()) names << name->shownText();
        ASSERT_EQ(names.size(), 4);
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 4) << names.join(u'|').toStdString();
        shot(root.get(), QStringLiteral("look-rules-%1").arg(size.width()));

        // One list width for every page with a list.
        QList<int> widths;
        for (MainWindowTab tab : {MainWindowTab::history, MainWindowTab::notes, MainWindowTab::rules,
                                  MainWindowTab::corrections, MainWindowTab::snippets}) {
            show(tab);
            auto* splitter = root->findChild<QSplitter*>(tabName(tab) + QStringLiteral(".split"));
            ASSERT_NE(splitter, nullptr) << tabName(tab).toStdString();
            widths << splitter->sizes().first();
            EXPECT_TRUE(LayoutAudit::problems(root.get()).isEmpty())
                << LayoutAudit::problems(root.get()).join(u'\n').toStdString();
        }
        if (size.width() == 1080) {
            QStringList shown;
            for (int w : widths) shown << QString::number(w);
            EXPECT_EQ(widths.count(widths.first()), widths.size()) << shown.join(u' ').toStdString();
        }
    }
}

// The three editing pages are built alike: their title first, then their
// banner, then the list; their "new" buttons and delete questions are worded
// alike; an empty page says there is nothing yet, not that nothing is on.
TEST_F(PageLookUiTest, TheEditingPagesAreBuiltAndWordedAlike)
{
    AppSettings settings = AppSettings::resolve(context());
    settings.snippetsEnabled = false;
    context().update(settings);
    ASSERT_TRUE(context().save().has_value());
    root = openMainWindow(pages());
    const struct {
        MainWindowTab tab;
        const char* banner;
        const char* newButton;
        const char* empty;
        const char* newKey;
        const char* deleteKey;
        const char* emptyKey;
    } pagesTable[] = {
        {MainWindowTab::rules, "rules.banner", "rules.add", "rules.empty", "add_rule", "delete_rule", "no_rules"},
        {MainWindowTab::corrections, "aiBanner", "corrections.new", "corrections.empty", "create_correction",
         "delete_correction", "no_corrections"},
        {MainWindowTab::snippets, "snippets.banner", "snippets.new", "snippets.empty", "new_snippet", "delete_snippet",
         "snippets_empty_title"},
    };
    const QString newWord = uiText("new_snippet").section(u' ', 0, 0);
    for (const auto& page : pagesTable) {
        SCOPED_TRACE(page.newKey);
        show(page.tab);
        QWidget* shown = root->findChild<QWidget*>(tabName(page.tab));
        ASSERT_NE(shown, nullptr);
        QLabel* title = nullptr;
        for (QLabel* label : shown->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == uiText(tabName(page.tab).toLatin1().constData())) title = label;
        ASSERT_NE(title, nullptr) << "the page shows its title";
        QWidget* banner = nullptr;
        for (QWidget* w : shown->findChildren<QWidget*>(QString::fromLatin1(page.banner)))
            if (w->isVisible()) banner = w;
        ASSERT_NE(banner, nullptr);
        EXPECT_LT(title->mapTo(shown, QPoint()).y(), banner->mapTo(shown, QPoint()).y()) << "title above the banner";
        auto* add = find<QPushButton>(page.newButton);
        ASSERT_NE(add, nullptr);
        EXPECT_LT(add->mapTo(shown, QPoint()).y(), banner->mapTo(shown, QPoint()).y());
        EXPECT_EQ(add->text().section(u' ', 0, 0), newWord) << add->text().toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Delete \\w+\\?$")).match(uiText(page.deleteKey)).hasMatch())
            << uiText(page.deleteKey).toStdString();

        // Nothing stored: the empty state says so, and the sidebar's dot too.
        QStringList texts;
        for (QLabel* label : find<QWidget>(page.empty)->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(uiText(page.emptyKey)));
        for (const QString& text : texts) EXPECT_FALSE(text.contains(QLatin1String("turned on"))) << text.toStdString();
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Delete \\w+\\?$")).match(uiText("delete_note")).hasMatch());
    shot(root.get(), QStringLiteral("look-snippets-banner"));
}

// "Set Up" has one size wherever it stands, and on the status page it opens
// the settings at the language model section, not at the page's top.
TEST_F(PageLookUiTest, SetUpHasOneSizeAndLeadsToItsSection)
{
    root = openMainWindow(pages());
    root->resize(1080, 720);
    show(MainWindowTab::rules);
    auto* bannerSetUp = find<QPushButton>("aiBanner.setup");
    ASSERT_NE(bannerSetUp, nullptr);
    // Read now: the page may be rebuilt once another tab shows.
    const QSize bannerSize = bannerSetUp->size();
    const QString bannerText = bannerSetUp->text();
    show(MainWindowTab::status);
    auto* statusSetUp = find<QPushButton>("status.noEngine.action");
    ASSERT_NE(statusSetUp, nullptr);
    EXPECT_EQ(statusSetUp->text(), bannerText);
    EXPECT_EQ(statusSetUp->width(), bannerSize.width());

    QTest::mouseClick(statusSetUp, Qt::LeftButton);
    settle();
    ASSERT_EQ(state.mainWindowTab(), MainWindowTab::settings);
    auto* scroll = find<QScrollArea>("settings.scroll");
    auto* section = find<QWidget>("aiSection");
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(section, nullptr);
    const QPoint top = section->mapTo(scroll->viewport(), QPoint());
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    EXPECT_GE(top.y(), 0);
    EXPECT_LT(top.y(), scroll->viewport()->height() / 4) << "the section stands at the top of the view";
    shot(root.get(), QStringLiteral("look-settings-from-status"));

    // Choosing the tab from the sidebar still opens the page at its top.
    state.setMainWindowTab(MainWindowTab::history);
    settle();
    state.setMainWindowTab(MainWindowTab::settings);
    settle();
    EXPECT_EQ(find<QScrollArea>("settings.scroll")->verticalScrollBar()->value(), 0);
}

// Every text of every page (placeholders included), the sidebar's section
// titles and the language picker's headings stand out from what is behind
// them by 4.5:1 at least (3:1 for large text), and every mark (icons, the
// selection marks, switches, a field's edge) by 3:1, in a light desktop and
// in a dark one (Breeze Dark), the editing pages' new-item sheets included.
TEST_F(PageLookUiTest, EveryTextAndMarkReadsInALightAndADarkPalette)
{
    store(Rule::make(QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Polite.")));
    Rule off = Rule::make(QStringLiteral("Notes"), QStringLiteral("org.example.Notes"), QStringLiteral("Brief."));
    off.isEnabled = false;  // an off switch on the list's white
    store(off);
    store(Correction::make(QStringLiteral("Formal"), QStringLiteral("Make it formal")));
    store(Snippet::make(QStringLiteral("addr"), QStringLiteral("1 Main Street")));
    addNote(QStringLiteral("A note"), now.addSecs(-60));
    addRecording(QStringLiteral("A dictation"), now.addSecs(-120));
    auto audit = [](QWidget* widget) {
        const QStringList problems = ContrastAudit::problems(widget) + ContrastAudit::markProblems(widget);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    };
    for (const auto& [paletteName, palette] :
         {std::pair{"light", lightDesktopPalette()}, std::pair{"dark", darkDesktopPalette()}}) {
        SCOPED_TRACE(paletteName);
        QApplication::setPalette(palette);
        root = openMainWindow(pages());
        for (const QSize size : {QSize(600, 500), QSize(1080, 720)}) {
            SCOPED_TRACE(size.width());
            root->resize(size);
            for (MainWindowTab tab : kAllMainWindowTabs) {
                SCOPED_TRACE(tabName(tab).toStdString());
                show(tab);
                audit(root.get());
                shot(root.get(),
                     QStringLiteral("contrast-%1-%2-%3")
                         .arg(QLatin1String(paletteName), tabName(tab))
                         .arg(size.width()));
            }
        }
        // The library's search fields show where they are.
        for (MainWindowTab tab : {MainWindowTab::history, MainWindowTab::notes}) {
            show(tab);
            auto* search = find<QLineEdit>((tabName(tab) + QStringLiteral(".search")).toLatin1().constData());
            ASSERT_NE(search, nullptr);
            EXPECT_GE(ContrastAudit::edgeContrast(search), 3.0) << tabName(tab).toStdString();
        }
        // The sheets that make a new correction, snippet or rule, with their
        // placeholders, the fields' edges (the multi-line ones too) and the
        // rule's empty application square; a field the keyboard reaches,
        // multi-line or not, shows a ring.
        show(MainWindowTab::corrections);
        auto* corrections = find<ui::CorrectionsView>("corrections");
        ASSERT_NE(corrections, nullptr);
        QDialog* sheet = corrections->openNewCorrection();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        audit(sheet);
        shot(sheet, QStringLiteral("contrast-%1-new-correction").arg(QLatin1String(paletteName)));
        expectRings(sheet, {"correctionEditor.name", "correctionEditor.prompt"},
                    QStringLiteral("contrast-%1-new-correction-focus").arg(QLatin1String(paletteName)));
        sheet->reject();
        show(MainWindowTab::snippets);
        auto* snippets = find<ui::SnippetsView>("snippets");
        ASSERT_NE(snippets, nullptr);
        sheet = snippets->openNewSnippet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        audit(sheet);
        shot(sheet, QStringLiteral("contrast-%1-new-snippet").arg(QLatin1String(paletteName)));
        expectRings(sheet, {"snippetEditor.trigger", "snippetEditor.expansion"},
                    QStringLiteral("contrast-%1-new-snippet-focus").arg(QLatin1String(paletteName)));
        sheet->reject();
        show(MainWindowTab::rules);
        auto* rules = find<ui::RulesPage>("rules");
        ASSERT_NE(rules, nullptr);
        sheet = rules->openNewRule();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        audit(sheet);
        auto* square = sheet->findChild<QWidget*>(QStringLiteral("ruleEditor.appIcon"));
        ASSERT_NE(square, nullptr);
        EXPECT_GE(ContrastAudit::markContrast(square), 3.0) << "the empty application square";
        auto* card = sheet->findChild<QWidget*>(QStringLiteral("ruleEditor.app"));
        ASSERT_NE(card, nullptr);
        EXPECT_GE(ContrastAudit::fieldEdgeContrast(card), 3.0) << "the application card's edge";
        shot(sheet, QStringLiteral("contrast-%1-new-rule").arg(QLatin1String(paletteName)));
        expectRings(sheet, {"ruleEditor.prompt"},
                    QStringLiteral("contrast-%1-new-rule-focus").arg(QLatin1String(paletteName)));
        sheet->reject();

        auto* sidebar = find<ui::Sidebar>("sidebar");
        ASSERT_NE(sidebar, nullptr);
        const QStringList sidebarProblems = ContrastAudit::rowProblems(sidebar);
        EXPECT_TRUE(sidebarProblems.isEmpty()) << sidebarProblems.join(u'\n').toStdString();
        root.reset();

        ui::LanguagePicker::Inputs inputs;
        inputs.currentCode = QStringLiteral("en");
        inputs.recentLanguageCodes = {QStringLiteral("fr")};
        inputs.availableLanguages = SupportedLanguage::all();
        ui::LanguagePicker picker(inputs);
        picker.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        settle();
        QStringList pickerProblems = ContrastAudit::problems(&picker) + ContrastAudit::markProblems(&picker);
        for (auto* view : picker.findChildren<QAbstractItemView*>())
            if (view->isVisible()) pickerProblems << ContrastAudit::rowProblems(view);
        EXPECT_TRUE(pickerProblems.isEmpty()) << pickerProblems.join(u'\n').toStdString();
        shot(&picker, QStringLiteral("contrast-%1-picker").arg(QLatin1String(paletteName)));

        // The feedback sheet's message, another multi-line field.
        platform::FakeUrlOpener opener;
        ui::FeedbackSheet feedback(QStringLiteral("help@quilo.example"), opener);
        feedback.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&feedback));
        audit(&feedback);
        expectRings(&feedback, {"feedbackMessage"},
                    QStringLiteral("contrast-%1-feedback").arg(QLatin1String(paletteName)));
    }
}

// On the sidebar's selected row the status dot and the count stay readable:
// the dot against the accent fill by 3:1, the number against its capsule by
// 4.5:1 (on an unselected row as well), in a light and in a dark desktop.
TEST_F(PageLookUiTest, TheSidebarsSelectedRowKeepsItsDotAndCountReadable)
{
    store(Rule::make(QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Polite.")));
    for (const auto& [paletteName, palette] :
         {std::pair{"light", lightDesktopPalette()}, std::pair{"dark", darkDesktopPalette()}}) {
        SCOPED_TRACE(paletteName);
        QApplication::setPalette(palette);
        root = openMainWindow(pages());
        show(MainWindowTab::rules);
        auto* sidebar = find<ui::Sidebar>("sidebar");
        ASSERT_NE(sidebar, nullptr);
        QListWidgetItem* rules = sidebar->itemForTab(MainWindowTab::rules);
        ASSERT_TRUE(rules->isSelected());
        ASSERT_TRUE(rules->data(ui::Sidebar::kActiveRole).toBool()) << "one rule is on: a green dot";
        auto rowPicture = [&](QListWidgetItem* item) {
            settle();
            return onScreen(sidebar->viewport(), sidebar->visualItemRect(item));
        };

        // The dot: the row with it against the same row without it.
        const QImage withDot = rowPicture(rules);
        rules->setData(ui::Sidebar::kActiveRole, QVariant());
        const QImage withoutDot = rowPicture(rules);
        rules->setData(ui::Sidebar::kActiveRole, true);
        EXPECT_GE(strongestChange(withoutDot, withDot), 3.0) << "the selected row's dot";

        // The count: one number against another on the same capsule.
        QListWidgetItem* history = sidebar->itemForTab(MainWindowTab::history);
        for (QListWidgetItem* item : {rules, history}) {
            SCOPED_TRACE(item->text().toStdString());
            item->setData(ui::Sidebar::kCountRole, 1);
            const QImage one = rowPicture(item);
            item->setData(ui::Sidebar::kCountRole, 8);
            const QImage eight = rowPicture(item);
            EXPECT_GE(strongestChange(one, eight), 4.5) << "the count on its capsule";
        }
        shot(root.get(), QStringLiteral("sidebar-%1").arg(QLatin1String(paletteName)));
        root.reset();
    }
}

// Cancel and Save stand in one row of the new and edit sheets: one height.
TEST_F(PageLookUiTest, TheEditorSheetsButtonsShareOneHeight)
{
    root = openMainWindow(pages());
    // Each page is made anew when its tab shows, and its sheet with it: one at a time.
    const std::function<QDialog*()> open[] = {
        [&] {
            show(MainWindowTab::rules);
            return static_cast<QDialog*>(find<ui::RulesPage>("rules")->openNewRule());
        },
        [&] {
            show(MainWindowTab::corrections);
            return static_cast<QDialog*>(find<ui::CorrectionsView>("corrections")->openNewCorrection());
        },
        [&] {
            show(MainWindowTab::snippets);
            return static_cast<QDialog*>(find<ui::SnippetsView>("snippets")->openNewSnippet());
        },
    };
    for (const auto& openSheet : open) {
        QDialog* sheet = openSheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        const QString prefix = sheet->objectName();
        SCOPED_TRACE(prefix.toStdString());
        auto* cancel = sheet->findChild<QPushButton*>(prefix + QStringLiteral(".cancel"));
        auto* save = sheet->findChild<QPushButton*>(prefix + QStringLiteral(".save"));
        ASSERT_NE(cancel, nullptr);
        ASSERT_NE(save, nullptr);
        EXPECT_EQ(cancel->height(), save->height());
        EXPECT_EQ(cancel->geometry().center().y(), save->geometry().center().y());
        sheet->reject();
    }
}

// A list row and its detail's title tell the row apart: names that share a
// long start show whole in the detail (wrapped) at the default size, and
// what differs at their end still shows in the smallest window.
TEST_F(PageLookUiTest, ARowAndItsDetailTitleTellTheRowApart)
{
    for (int i = 1; i <= 5; ++i)
        store(onALongDate(Rule::make(QStringLiteral("Application notes for the team meeting number %1").arg(i),
                                     QStringLiteral("org.example.App%1").arg(i), QStringLiteral("Be brief."))));
    for (const char* language : {"French", "German", "Italian"})
        store(Correction::make(QStringLiteral("Translate into %1").arg(QLatin1String(language)),
                               QStringLiteral("Translate it")));
    root = openMainWindow(pages());
    const struct {
        MainWindowTab tab;
        const char* title;
        const char* row;
    } details[] = {{MainWindowTab::rules, "rules.detail.name", "rules.row.name"},
                   {MainWindowTab::corrections, "corrections.detail.name", "corrections.row.name"}};
    for (const QSize size : {QSize(1080, 720), QSize(600, 500)}) {
        SCOPED_TRACE(size.width());
        root->resize(size);
        settle();
        for (const auto& detail : details) {
            SCOPED_TRACE(detail.title);
            show(detail.tab);
            QListWidget* list = nullptr;
            for (auto* l : root->findChildren<QListWidget*>())
                if (l->isVisible() && l->objectName() != QLatin1String("sidebar")) list = l;
            ASSERT_NE(list, nullptr);
            QStringList shown;
            for (int row = 0; row < list->count(); ++row) {
                list->setCurrentRow(row);
                settle();
                auto* title = find<ui::ElidedLabel>(detail.title);
                ASSERT_NE(title, nullptr);
                shown << title->shownText();
                if (size.width() == 1080) {
                    EXPECT_EQ(title->shownText().simplified(), title->text()) << "the whole name";
                }
                EXPECT_GE(title->height(), title->heightForWidth(title->width()) - 1) << "no line cut off";
            }
            EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), shown.size()) << shown.join(u'|').toStdString();
            QStringList rows;
            for (auto* name : list->findChildren<ui::ElidedLabel*>(QString::fromLatin1(detail.row)))
                rows << name->shownText();
            EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()).size(), list->count()) << rows.join(u'|').toStdString();
            EXPECT_TRUE(LayoutAudit::problems(root.get()).isEmpty())
                << LayoutAudit::problems(root.get()).join(u'\n').toStdString();
            shot(root.get(), QStringLiteral("title-%1-%2").arg(tabName(detail.tab)).arg(size.width()));
        }
    }
}
