/*
 * Builds the settings page as one scrolling column of cards and keeps it in step with the settings
 * record, the login item, the preferences and the engine and update services. The constructor
 * makes the widgets first, then connects the service signals, then fills the widgets in, because
 * the showing methods use pointers set while building. A change travels from a widget's signal to
 * a handler, which compares it with the page's own copy and stores it. If the record or the login
 * item refuses the write, the copy and the widget go back to what is really in force. Updating the
 * copy before the widget keeps the page's own showing from being stored again.
 */
#include "desktop/ui/settings/SettingsView.h"

#include "core/Graphemes.h"
#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/PreferenceKeys.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsActions.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/PreferencesNotSavedNote.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/AIEngineSettingsSection.h"
#include "desktop/ui/engines/AINotConfiguredBanner.h"
#include "desktop/ui/engines/TranscriptionSettingsSection.h"
#include "desktop/ui/settings/PrivacySettingsSection.h"
#include "desktop/ui/settings/SettingsBlocks.h"
#include "desktop/ui/tray/StatusItemController.h"
#include "desktop/ui/window/MainWindowState.h"
#include "desktop/update/UpdateService.h"
#include "platform/login/LoginItem.h"
#include "platform/prefs/Preferences.h"
#include "platform/workspace/UrlOpener.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#ifndef QUILO_WEBSITE_URL
// A build that defines this macro itself sends the links of the About card to another site.
#define QUILO_WEBSITE_URL "https://quilo.example"
#endif

namespace quilo::ui {

namespace {
constexpr int kPageSpacing = 24;
constexpr int kPagePadding = 24;
constexpr int kBottomSpacer = 20;
constexpr int kPromptPadding = 16;
constexpr int kPromptSpacing = 12;
constexpr int kPromptEditorHeight = 100;
constexpr qreal kDisabledEditorOpacity = 0.5;

Logger& settingsLog() { return log(LogCategory::settings); }

// What a failed change of the login item leaves, why in plain words, then
// the system's words: the form of every window that tells a failed write.
QString loginItemFailureDetail(const platform::LoginItemError& error, bool startsAtLogin)
{
    using Cause = platform::LoginItemError::Cause;
    // Stands for Cause::other and for a value that matches no case, so the reason paragraph is
    // there even when the cause is unknown.
    const char* reason = "autostart_write_other";
    switch (error.cause) {
    case Cause::noSpace: reason = "autostart_write_no_space"; break;
    case Cause::fileSizeLimit: reason = "autostart_write_size_limit"; break;
    case Cause::readOnlyDisk: reason = "autostart_write_read_only_disk"; break;
    case Cause::notWritable: reason = "autostart_write_not_writable"; break;
    case Cause::notAFolder: reason = "autostart_write_not_a_folder"; break;
    case Cause::other: break;
    }
    // startsAtLogin is the state after the failure, not the one asked for. When switching on fails
    // for lack of disk space and no entry exists, the text is the "stays off" detail, the "no
    // space" reason and the system's message, with a blank line between them.
    return uiText(startsAtLogin ? "launch_at_login_stays_on_detail" : "launch_at_login_stays_off_detail")
        + QStringLiteral("\n\n") + uiText(reason) + QStringLiteral("\n\n")
        + uiTextArg("store_open_details", {error.message});
}

SwitchButton* makeSwitch(const QString& objectName, const QString& accessibleName)
{
    auto* toggle = new SwitchButton;
    toggle->setObjectName(objectName);
    toggle->setAccessibleName(accessibleName);
    return toggle;
}

// Joins rows without gaps or margins, since they bring their own padding. The layout already sits
// on `content`, so adding a row also makes it a child of that widget, which then owns it.
QWidget* stack(std::initializer_list<QWidget*> rows)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* row : rows) layout->addWidget(row);
    return content;
}
}  // namespace

// The values are matched by position, so their order must follow the struct. The functions at the
// end run while a page is being built: each page asks about the tray afresh and gets its own
// sections and banner, because a widget can have only one parent.
SettingsPageServices SettingsPageServices::shared()
{
    return {SettingsManager::shared(),
            AIEngine::shared(),
            EngineSettings::shared(),
            UpdateService::shared(),
            platform::LoginItem::shared(),
            platform::UrlOpener::shared(),
            [] { return StatusItemController::trayHostPresent(); },
            [] { return new TranscriptionSettingsSection; },
            [] { return new AIEngineSettingsSection; },
            [](const QString& title, const QString& message) {
                return new AINotConfiguredBanner(title, message, AINotConfiguredBanner::Style::inset);
            }};
}

SettingsView::SettingsView(ModelContext& context, MainWindowState& state, platform::Preferences& preferences,
                           SettingsPageServices services, QWidget* parent)
    : QWidget(parent), m_context(context), m_state(state), m_preferences(preferences), m_services(std::move(services)),
      m_defaultPrompt(uiText("default_prompt_value"))
{
    setObjectName(QStringLiteral("settings"));
    // A missing function counts as a tray being present. The answer is needed before buildGeneral
    // runs, which uses it for the taskbar switch and the text beside it.
    m_trayAvailable = !m_services.trayAvailable || m_services.trayAvailable();
    // Read once, when the page is made; without a tray the window cannot leave the taskbar.
    m_showInDock = m_trayAvailable ? showInDockPreference(m_preferences) : true;

    // Has no parent until scroll->setWidget below takes ownership of it, after its layout and
    // cards are in place.
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("settings.column"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(kPagePadding, kPagePadding, kPagePadding, kPagePadding);
    layout->setSpacing(kPageSpacing);
    layout->addWidget(buildGeneral());

    // Tests of this page alone leave the sections made elsewhere out.
    if (m_services.transcriptionSection) layout->addWidget(m_services.transcriptionSection());
    if (m_services.languageModelEngineSection) layout->addWidget(m_services.languageModelEngineSection());

    layout->addWidget(new PrivacySettingsSection(m_services.aiEngine, m_services.engineSettings, m_services.updates));
    layout->addWidget(buildDictationMode());
    layout->addWidget(buildDefaultPrompt());
    layout->addWidget(buildSetup());
    layout->addWidget(buildAbout());
    layout->addSpacing(kBottomSpacer);
    // Takes up the spare height when the window is taller than the page, so the cards stay
    // together at the top.
    layout->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settings.scroll"));
    // Makes the column follow the width of the view, so wrapped texts reflow as the window is
    // resized. That matters because the horizontal scroll bar is switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(column);
    scrollsWithItsControls(scroll, uiText("settings"));
    // The scroll area, the column and the strip for unsaved preferences share this palette, so no
    // seam shows between them.
    QPalette background = scroll->palette();
    background.setColor(QPalette::Window, roleColor(ColorRole::windowBackground));
    scroll->setPalette(background);
    column->setAutoFillBackground(true);
    column->setPalette(background);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Above the page's column, where it stays in sight as the page scrolls:
    // the choices of this page kept in the preferences (Show in Taskbar, the
    // engines) are not saved while the file does not take them.
    auto* notSaved = new PreferencesNotSavedNote(m_preferences);
    // The holder carries the padding, 24 at the sides and 12 above and below, and is shown or
    // hidden as a whole. Hiding the note alone would leave an empty strip above the page.
    auto* notSavedHolder = new QWidget;
    notSavedHolder->setObjectName(QStringLiteral("settings.preferencesNotSaved"));
    notSavedHolder->setAutoFillBackground(true);
    notSavedHolder->setPalette(background);
    auto* notSavedLayout = new QVBoxLayout(notSavedHolder);
    notSavedLayout->setContentsMargins(kPagePadding, kPagePadding / 2, kPagePadding, kPagePadding / 2);
    notSavedLayout->addWidget(notSaved);
    outer->addWidget(notSavedHolder);
    // The signal below tells only of later changes, so the state at this moment is read here.
    if (!m_preferences.unsavedChanges()) notSavedHolder->hide();
    connect(&m_preferences, &platform::Preferences::unsavedChangesChanged, notSavedHolder,
            [this, notSavedHolder] { notSavedHolder->setVisible(m_preferences.unsavedChanges().has_value()); });
    outer->addWidget(scroll);

    // Sent here for one section: shown at its top once the page is laid out.
    if (const QString section = m_state.takeSettingsSectionToShow(); !section.isEmpty())
        QTimer::singleShot(0, scroll, [scroll, column, section] {
            // A name that matches no widget leaves the page where it is. The position is measured
            // inside the column and lessened by the page padding: a section at 500 scrolls to 476,
            // so the gap above it stays in sight. The scroll area is the timer's context, so the
            // call is dropped if the page is gone by then.
            if (auto* target = column->findChild<QWidget*>(section))
                scroll->verticalScrollBar()->setValue(target->mapTo(column, QPoint(0, 0)).y() - kPagePadding);
        });

    // Both slots use the widgets without checking for null, so they are connected only once all
    // cards exist. The direct calls below show the present state, which no signal would bring.
    connect(&m_services.aiEngine, &AIEngine::isConfiguredChanged, this, &SettingsView::showEngineState);
    connect(&m_services.updates, &UpdateService::availableUpdateChanged, this, &SettingsView::showUpdate);

    loadSettings();
    showEngineState();
    showUpdate();
}

QWidget* SettingsView::buildGeneral()
{
    // Every change of a switch counts, whatever made it: a click, Space, or a
    // screen reader's Toggle action (which does not click). The page's own
    // showing of the stored state changes nothing, so it stores nothing.
    m_launchSwitch = makeSwitch(QStringLiteral("settings.launchAtLogin"), uiText("launch_at_login"));
    connect(m_launchSwitch, &QAbstractButton::toggled, this, &SettingsView::setLaunchAtLogin);
    m_dockSwitch = makeSwitch(QStringLiteral("settings.showInDock"), uiText("show_in_dock"));
    // Without a tray the switch is greyed out but still shows on, because m_showInDock is then
    // true.
    m_dockSwitch->setEnabled(m_trayAvailable);
    connect(m_dockSwitch, &QAbstractButton::toggled, this, &SettingsView::setShowInDock);

    // The rows from the table arrive as one nested widget that has dividers only between its own
    // rows, so the divider before it is added here.
    QWidget* content = stack({
        makeStandardRow(QStringLiteral("settings.launchAtLoginRow"), QStringLiteral("power"), ColorRole::blue,
                        uiText("launch_at_login"), uiText("launch_at_login_description"), m_launchSwitch),
        makeRowDivider(false),
        makeStandardRow(QStringLiteral("settings.showInDockRow"), QStringLiteral("dock.rectangle"), ColorRole::teal,
                        uiText("show_in_dock"),
                        uiText(m_trayAvailable ? "show_in_dock_description" : "show_in_dock_no_tray"), m_dockSwitch),
        makeRowDivider(false),
        recordSwitchRows(SettingsGroup::general),
    });
    return new SettingsSection(uiText("general"), std::nullopt, content);
}

QWidget* SettingsView::buildDictationMode()
{
    return new SettingsSection(uiText("dictation_mode"), std::nullopt, recordSwitchRows(SettingsGroup::dictationMode));
}

// Makes the rows of one group in table order and enters each switch in m_recordSwitches, the list
// through which loadSettings and showPageState reach it. Call it once for each group: a second
// call would make a second set of switches for the same flags.
QWidget* SettingsView::recordSwitchRows(SettingsGroup group)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const SettingsSwitch& descriptor : settingsSwitches()) {
        if (descriptor.group != group) continue;
        // Looks at what the layout holds, not at the place in the table, so entries passed over
        // leave no divider at the top. For dictationMode the first two entries are skipped and the
        // third finds a count of 0, so it gets none; the second general entry finds 1 and gets
        // one.
        if (layout->count() > 0) layout->addWidget(makeRowDivider(false));
        const QString title = uiText(descriptor.titleKey);
        SwitchButton* toggle = makeSwitch(QString::fromLatin1(descriptor.objectName), title);
        // The descriptor is captured by reference and must outlive the page, which holds because
        // settingsSwitches() hands out a static table, not a temporary list.
        connect(toggle, &QAbstractButton::toggled, this,
                [this, &descriptor](bool on) { setRecordSwitch(descriptor, on); });
        m_recordSwitches.append({&descriptor, toggle});
        layout->addWidget(makeStandardRow(QString::fromLatin1(descriptor.objectName) + QStringLiteral("Row"),
                                          QString::fromLatin1(descriptor.symbol), descriptor.colour, title,
                                          uiText(descriptor.descriptionKey), toggle));
    }
    return content;
}

// Lays out the banner, the description, the editor and a footer with counter and reset button. The
// state is set elsewhere: showEngineState decides on the banner and whether the editor can be
// used, showPrompt fills in the text and the count, and showPageState hides the whole card while
// polishing is skipped.
QWidget* SettingsView::buildDefaultPrompt()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(kPromptPadding, kPromptPadding, kPromptPadding, kPromptPadding);
    layout->setSpacing(kPromptSpacing);

    const QString bannerTitle = uiText("default_prompt_needs_ai");
    const QString bannerMessage = uiText("default_prompt_needs_ai_description");
    // The function may be missing or may return null. The plain frame below covers both cases, so
    // showEngineState can use m_banner without a check.
    m_banner = m_services.notConfiguredBanner ? m_services.notConfiguredBanner(bannerTitle, bannerMessage) : nullptr;
    if (!m_banner) {
        auto* frame = new QFrame;
        // HexArgb keeps the alpha of 0.10 in the colour's name. The default form of name() has no
        // alpha and would give a solid orange.
        frame->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 8px; }")
                                 .arg(roleColor(ColorRole::orange, 0.10).name(QColor::HexArgb)));
        auto* texts = new QVBoxLayout(frame);
        texts->setContentsMargins(12, 10, 12, 10);
        texts->setSpacing(2);
        QLabel* title = makeLabel(bannerTitle, TextStyle::body);
        QLabel* message = makeLabel(bannerMessage, TextStyle::caption, ColorRole::secondary);
        message->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(message);
        m_banner = frame;
    }
    m_banner->setObjectName(QStringLiteral("settings.notConfiguredBanner"));
    layout->addWidget(m_banner);

    QLabel* description = makeTextLabel("default_prompt_description", TextStyle::caption, ColorRole::secondary);
    description->setWordWrap(true);
    layout->addWidget(description);

    m_promptEditor = new QPlainTextEdit;
    m_promptEditor->setObjectName(QStringLiteral("settings.promptEditor"));
    m_promptEditor->setAccessibleName(uiText("default_prompt"));
    m_promptEditor->setFont(textFont(TextStyle::body));
    m_promptEditor->setFixedHeight(kPromptEditorHeight);
    // Tab moves on to the next control instead of typing a tab, so the editor can be left by
    // keyboard.
    m_promptEditor->setTabChangesFocus(true);
    styleTextArea(m_promptEditor, ColorRole::textBackground, 12);
    // A new opacity effect starts at Qt's default of 0.7, not at full strength. The editor looks
    // right only after showEngineState has set 1.0 or 0.5, which the constructor sees to.
    m_promptEditor->setGraphicsEffect(new QGraphicsOpacityEffect(m_promptEditor));
    // Runs on each edit, as there is no save button. A store that keeps failing would therefore
    // fail at every keystroke, which is why notToldAgain is passed along.
    connect(m_promptEditor, &QPlainTextEdit::textChanged, this,
            [this] { saveDefaultPrompt(m_promptEditor->toPlainText(), SameFailure::notToldAgain); });
    layout->addWidget(m_promptEditor);

    auto* footer = new QHBoxLayout;
    m_promptCounter = makeLabel(QString(), TextStyle::caption, ColorRole::secondary);
    m_promptCounter->setObjectName(QStringLiteral("settings.promptCounter"));
    m_resetButton =
        makeButton("reset_to_default", {}, ButtonStyle::plain, QStringLiteral("settings.resetPrompt"), nullptr, true);
    m_resetButton->setFont(textFont(TextStyle::caption));
    setTextColorRole(m_resetButton, ColorRole::blue);
    connect(m_resetButton, &QPushButton::clicked, this, &SettingsView::resetDefaultPrompt);
    footer->addWidget(m_promptCounter);
    footer->addStretch();
    footer->addWidget(m_resetButton);
    layout->addLayout(footer);

    // Kept in a member because showPageState shows and hides this section as a whole.
    m_promptSection = new SettingsSection(uiText("default_prompt"), std::nullopt, content);
    m_promptSection->setObjectName(QStringLiteral("settings.defaultPrompt"));
    return m_promptSection;
}

QWidget* SettingsView::buildSetup()
{
    QPushButton* rerun = makeButton("settings_rerun_setup_action", {}, ButtonStyle::bordered,
                                    QStringLiteral("settings.rerunSetup"), nullptr, true);
    connect(rerun, &QPushButton::clicked, this, &SettingsView::rerunSetup);
    SettingsRow* row =
        makeStandardRow(QStringLiteral("settings.rerunSetupRow"), QStringLiteral("arrow.clockwise"), ColorRole::orange,
                        uiText("settings_rerun_setup"), uiText("settings_rerun_setup_hint"), rerun);
    return new SettingsSection(uiText("settings_setup"), std::nullopt, row);
}

// Puts the version, the update box and the links in one card. The update box is built even when
// there is no update and then hidden by showUpdate, so an update found while the page is open can
// appear without a rebuild.
QWidget* SettingsView::buildAbout()
{
    QLabel* version = makeLabel(appVersion(), TextStyle::body, ColorRole::secondary);
    version->setObjectName(QStringLiteral("settings.version"));
    SettingsRow* versionRow = makeStandardRow(QStringLiteral("settings.versionRow"), QStringLiteral("info.circle"),
                                              ColorRole::gray, uiText("version"), QString(), version);

    // The update box: heading, download button and the changelog lines.
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->addWidget(new SettingsIcon(QStringLiteral("arrow.down.app"), ColorRole::blue), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeTextLabel("update_available", TextStyle::body));
    m_updateVersion = makeLabel(QString(), TextStyle::caption, ColorRole::secondary);
    m_updateVersion->setObjectName(QStringLiteral("settings.updateVersion"));
    texts->addWidget(m_updateVersion);
    heading->addLayout(texts, 1);
    QPushButton* download = makeButton("download_update", {}, ButtonStyle::prominent,
                                       QStringLiteral("settings.downloadUpdate"), nullptr, true);
    // The service opens only an https address with a host.
    connect(download, &QPushButton::clicked, this, [this] { m_services.updates.openDownload(); });
    heading->addWidget(download, 0, Qt::AlignVCenter);
    boxLayout->addLayout(heading);
    auto* changelog = new QWidget;
    changelog->setObjectName(QStringLiteral("settings.changelog"));
    // The changelog lines have a widget and layout of their own, so showUpdate can empty them
    // without touching the heading or the download button.
    m_changelog = new QVBoxLayout(changelog);
    m_changelog->setContentsMargins(0, 0, 0, 0);
    m_changelog->setSpacing(4);
    boxLayout->addWidget(changelog);
    m_updateBox = new SettingsRow(box);
    m_updateBox->setObjectName(QStringLiteral("settings.updateBox"));
    // Kept so that showUpdate can hide it along with the box. Left visible alone, it would meet
    // the divider that follows the box and draw two lines in a row.
    m_updateDivider = makeRowDivider(true);

    auto link = [this](const QString& name, const char* icon, ColorRole color, const char* titleKey, const char* path) {
        auto* row = new SettingsLinkRow(QString::fromLatin1(icon), color, uiText(titleKey),
                                        websiteAddress(QString::fromLatin1(path)), m_services.urlOpener);
        row->setObjectName(name);
        return row;
    };
    QWidget* content = stack({
        versionRow,
        m_updateDivider,
        m_updateBox,
        makeRowDivider(true),
        link(QStringLiteral("settings.website"), "globe", ColorRole::blue, "website", "/"),
        makeRowDivider(true),
        link(QStringLiteral("settings.privacyPolicy"), "hand.raised", ColorRole::green, "privacy_policy", "/privacy/"),
        makeRowDivider(true),
        link(QStringLiteral("settings.terms"), "doc.text", ColorRole::orange, "terms_of_service", "/terms/"),
    });
    return new SettingsSection(uiText("about"), std::nullopt, content);
}

// The row shows 1.0 when the application has no version set, rather than staying blank.
QString SettingsView::appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0") : version;
}

// Removes all slashes at the end of the base, so a base ending in two of them joined with
// "/privacy/" has a single slash at the seam. None is added here, so `path` must begin with its
// own.
QString SettingsView::websiteAddress(const QString& path)
{
    QString base = QStringLiteral(QUILO_WEBSITE_URL);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + path;
}

// MARK: loading and showing

void SettingsView::loadSettings()
{
    const AppSettings record = AppSettings::resolve(m_context);
    // The autostart entry is the truth: the user may have removed it outside Quilo.
    m_launchAtLogin = m_services.loginItem.isRegistered();
    // Replaces the default text the constructor put in, so from here on the member holds the
    // record's prompt.
    m_defaultPrompt = record.defaultPrompt;
    // Copies only the flags named in the table; the other fields of m_shown are not loaded and do
    // not reflect the record. showPageState also reads skipPolishingForDefault from m_shown, so
    // that flag has to stay in the table for the prompt card to follow it.
    for (const auto& [descriptor, toggle] : m_recordSwitches) m_shown.*descriptor->field = record.*descriptor->field;
    showPageState();
}

// Copies the page's members into the widgets and reads nothing from the store, so the members must
// be up to date first. Showing every switch again after one has changed is harmless: setChecked
// emits nothing when the state is the same.
void SettingsView::showPageState()
{
    // The handlers see the page state already there: nothing is stored again.
    m_launchSwitch->setChecked(m_launchAtLogin);
    m_dockSwitch->setChecked(m_showInDock);
    for (const auto& [descriptor, toggle] : m_recordSwitches) toggle->setChecked(m_shown.*descriptor->field);
    // Hiding the card leaves the prompt in m_defaultPrompt, so it is there again when polishing is
    // switched back on.
    m_promptSection->setVisible(!m_shown.skipPolishingForDefault);
    showPrompt();
}

// Brings the editor and the counter in line with m_defaultPrompt. During ordinary typing the
// editor already holds that text and is left alone; setting it again would lose the selection and
// the undo history.
void SettingsView::showPrompt()
{
    if (m_promptEditor->toPlainText() != m_defaultPrompt) {
        // Without the blocker, setPlainText would emit textChanged and call saveDefaultPrompt from
        // within this method.
        const QSignalBlocker quiet(m_promptEditor);
        const int position = m_promptEditor->textCursor().position();
        m_promptEditor->setPlainText(m_defaultPrompt);
        QTextCursor cursor = m_promptEditor->textCursor();
        // Both numbers count UTF-16 units, the measure of QTextCursor and QString, though the
        // length limit counts graphemes. A cursor at 130 in a text now 120 long lands at 120. A
        // position past the end would be ignored, leaving the cursor at the start.
        cursor.setPosition(std::min<int>(position, int(m_defaultPrompt.size())));
        m_promptEditor->setTextCursor(cursor);
    }
    const QLocale locale;
    m_promptCounter->setText(
        uiTextArg("default_prompt_counter",
                  {locale.toString(graphemeCount(m_defaultPrompt)), locale.toString(kMaxPromptLength)}));
}

// Shows whether a language model is configured, at the start and on each change. The editor and
// the reset button are switched off together, so the user has no way to change the prompt without
// an engine. The prompt itself is still loaded and shown.
void SettingsView::showEngineState()
{
    const bool configured = m_services.aiEngine.isConfigured();
    m_banner->setVisible(!configured);
    m_promptEditor->setEnabled(configured);
    // The cast gives null when the editor has no effect or one of another kind, and the dimming is
    // then skipped.
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_promptEditor->graphicsEffect()))
        effect->setOpacity(configured ? 1.0 : kDisabledEditorOpacity);
    m_resetButton->setEnabled(configured);
    // The count belongs to the editor: dimmed with it.
    m_promptCounter->setEnabled(configured);
}

// Starts afresh on each call: sets the visibility, removes the old changelog lines and then adds
// the new ones, so a second update does not pile its lines on those of the first.
void SettingsView::showUpdate()
{
    const std::optional<VersionInfo>& update = m_services.updates.availableUpdate();
    m_updateBox->setVisible(update.has_value());
    m_updateDivider->setVisible(update.has_value());
    // takeAt hands the item to the caller, and deleting an item does not delete its widget, so
    // both are deleted here. Index 0 is right each time because the rest move up; the loop ends
    // when takeAt returns null.
    while (QLayoutItem* item = m_changelog->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Comes after the clearing, so an update that is withdrawn leaves no lines behind. The old
    // version text remains, but inside the hidden box.
    if (!update) return;
    m_updateVersion->setText(uiTextArg("update_version", {update->versionName}));
    for (const QString& entry : update->changelog) {
        auto* line = new QWidget;
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(6);
        // Aligned to the top, so the bullet stays beside the first line when a long entry wraps.
        lineLayout->addWidget(makeLabel(QStringLiteral("•"), TextStyle::caption, ColorRole::secondary), 0,
                              Qt::AlignTop);
        QLabel* text = makeLabel(entry, TextStyle::caption, ColorRole::secondary);
        text->setWordWrap(true);
        lineLayout->addWidget(text, 1);
        m_changelog->addWidget(line);
    }
}

// MARK: writing

void SettingsView::reportSaveFailure(const QString& subject, const StoreError& error, SameFailure sameFailure)
{
    // Failed writes of the settings record share this object name and title; only the subject
    // tells them apart. A refused login item has its own window in setLaunchAtLogin.
    showStoreFailure(this, QStringLiteral("settings.saveFailed"), "settings_save_failed", subject, error, sameFailure);
}

// Makes two writes in a fixed order: first the login item, then the flag in the record. If the
// first fails, the second is not tried, so the record does not claim a change that never happened.
void SettingsView::setLaunchAtLogin(bool on)
{
    if (on == m_launchAtLogin) return;
    auto changed = on ? m_services.loginItem.registerItem() : m_services.loginItem.unregisterItem();
    if (!changed) {
        settingsLog().error("Failed to set launch at login: {}", changed.error().message);
        // Back to what the desktop will really do; the record stays as it was.
        m_launchAtLogin = m_services.loginItem.isRegistered();
        // The member is set just before this, so the toggled signal sent from here finds equal
        // values and the nested call returns at the first line. The state was asked for again, not
        // taken to be the opposite of `on`, since a failed call does not prove which state is
        // left.
        m_launchSwitch->setChecked(m_launchAtLogin);
        showFailure(this, QStringLiteral("settings.launchAtLoginFailed"), "launch_at_login_failed",
                    loginItemFailureDetail(changed.error(), m_launchAtLogin));
        return;
    }
    m_launchAtLogin = on;
    // A failed save is reported; the switch keeps showing the entry, which is what counts at login.
    auto saved = SettingsActions(m_context, &m_services.mirror)
                     .setFlag(&AppSettings::launchAtLogin, on, "Failed to save launchAtLogin: {}");
    if (!saved) reportSaveFailure(uiText("launch_at_login_not_noted_detail"), saved.error());
}

void SettingsView::setShowInDock(bool on)
{
    // Without a tray the page shows "on" whatever the preference says. Returning here keeps that
    // forced value from replacing the user's stored choice.
    if (!m_trayAvailable || on == m_showInDock) return;
    m_showInDock = on;
    // No result is checked here: a preference that could not be saved is told by the note above
    // the page.
    m_preferences.setValue(QLatin1String(PreferenceKeys::showInDock), on);
}

// Serves every switch of the table through its member pointer, so another entry needs no code
// here.
void SettingsView::setRecordSwitch(const SettingsSwitch& descriptor, bool on)
{
    if (on == m_shown.*descriptor.field) return;
    SettingsActions actions(m_context, &m_services.mirror);
    auto saved = actions.setFlag(descriptor.field, on, descriptor.failureLine);
    // A refused change takes the stored flag. If snippets are off, the user switches them on and
    // the store refuses, this becomes false again; showPageState then unchecks the switch, and the
    // signal from that stops at the comparison above.
    m_shown.*descriptor.field = saved ? on : actions.stored().*descriptor.field;
    // Shows the whole page because one flag can affect more than its switch:
    // skipPolishingForDefault also hides the prompt card. It runs before the report, so the switch
    // is already back when the failure is told.
    showPageState();
    if (!saved)
        reportSaveFailure(uiTextArg(m_shown.*descriptor.field ? "settings_switch_stays_on_detail"
                                                              : "settings_switch_stays_off_detail",
                                    {uiText(descriptor.titleKey)}),
                          saved.error());
}

// Takes both typed text and the reset. The text is cut to the limit, shown and then stored, and if
// the store refuses, the page goes back to the stored prompt.
void SettingsView::saveDefaultPrompt(const QString& text, SameFailure sameFailure)
{
    const QString capped = graphemePrefix(text, kMaxPromptLength);
    // At the limit, a character typed at the end is cut off again, which leaves the prompt
    // unchanged: the editor is put right and nothing is stored. Typed in the middle, it pushes the
    // last one out, and the changed text goes on to be stored.
    if (capped == m_defaultPrompt) {
        showPrompt();  // the editor shows what is kept, never more
        return;
    }
    // Set before showPrompt, which copies this member into the editor; the other way round, the
    // old prompt would overwrite what was just typed.
    m_defaultPrompt = capped;
    showPrompt();
    SettingsActions actions(m_context, &m_services.mirror);
    if (auto saved = actions.setDefaultPrompt(capped); !saved) {
        // Reads back what the store holds, so the refused edit disappears from the editor and the
        // next edit is compared with the stored text.
        m_defaultPrompt = actions.stored().defaultPrompt;
        showPrompt();
        reportSaveFailure(uiText("default_prompt_not_saved_detail"), saved.error(), sameFailure);
    }
}

// Goes the same way as typed text, so the default is stored as an ordinary prompt. When it is
// already the prompt, nothing is written.
void SettingsView::resetDefaultPrompt() { saveDefaultPrompt(uiText("default_prompt_value")); }

// Changes only the onboarding state; the settings and the prompt are not touched here. As the page
// is replaced in answer, code that uses its members should not be added after the call.
void SettingsView::rerunSetup()
{
    // The window root answers by replacing the main window (and this page) with onboarding.
    m_state.setIsOnboarded(false);
}

}  // namespace quilo::ui
