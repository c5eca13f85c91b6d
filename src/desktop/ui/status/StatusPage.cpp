/*
 * Builds the status page: a toolbar with the dictation language and a translation note, above a
 * scrolling column with the hero, the permission cards, a card for an AI engine that is not
 * configured, and the recent recordings. Each part has an update method that reads the current
 * state afresh, so any change signal can be connected to it without passing data along. Showing
 * the page also refreshes the permissions, the settings mirror and the available languages. A
 * language choice runs from the toolbar button through the picker to selectLanguage(), which
 * stores it before the menu and the engine follow.
 */
#include "desktop/ui/status/StatusPage.h"

#include "desktop/ai/AIEngine.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/LanguageChoice.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/SettingsMirrorFeed.h"
#include "desktop/pipeline/KeyCaps.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/status/LanguagePicker.h"
#include "desktop/ui/status/StatusSections.h"
#include "desktop/ui/window/MainWindowState.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
// Typed as qsizetype because std::min needs both arguments of one type, and a QList's size has
// this one.
constexpr qsizetype kRecentCount = 3;
}  // namespace

// The page borrows these objects and does not delete them. Callers may pass a set with null
// pointers instead: the page checks each pointer before using it.
StatusPage::Services StatusPage::Services::shared()
{
    return {&SettingsManager::shared(), &EngineSettings::shared(), &AIEngine::shared(),
            PermissionChecker::Probes::system()};
}

// The dictation key's text is read from the preferences once, here, and the hero and the
// permission cards both use that stored text.
StatusPage::StatusPage(const PageContext& context, Services services, QWidget* parent)
    : QWidget(parent), m_state(context.state), m_context(context.modelContext), m_clock(context.clock),
      m_services(std::move(services)), m_dictationKey(KeyCaps::dictationKey(context.preferences)),
      m_recordings(RecordingIndex::of(context.modelContext)), m_settings(context.modelContext)
{
    setObjectName(QStringLiteral("status"));
    m_permissions = new PermissionChecker(m_services.probes, this);

    // The toolbar: the language in the centre, the translation note at the end.
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("status.toolbar"));
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(12, 8, 12, 8);
    m_languageButton = new QPushButton(toolbar);
    m_languageButton->setObjectName(QStringLiteral("status.language"));
    m_languageButton->setFlat(true);
    // Return opens the picker as Space does (outside a dialog a button takes only Space).
    m_languageButton->setAutoDefault(true);
    m_languageButton->setCursor(Qt::PointingHandCursor);
    // Flat, but with an outline while it has the keyboard focus.
    m_languageButton->setStyleSheet(QStringLiteral("QPushButton#status\\.language { border: 2px solid transparent; "
                                                   "border-radius: 6px; background: transparent; }"
                                                   "QPushButton#status\\.language:focus { border-color: %1; }")
                                        .arg(focusRingColor().name(QColor::HexArgb)));
    auto* languageRow = new QHBoxLayout(m_languageButton);
    languageRow->setContentsMargins(8, 4, 8, 4);
    languageRow->setSizeConstraint(QLayout::SetMinimumSize);  // the button grows with the name
    languageRow->setSpacing(6);
    m_languageIcon = new Decoration(m_languageButton);
    m_languageName = makeLabel(QString(), TextStyle::body, ColorRole::primary, m_languageButton);
    m_languageName->setObjectName(QStringLiteral("status.languageName"));
    m_languageChevron = new Decoration(m_languageButton);
    m_languageChevron->setPixmap(shippedIcon(QStringLiteral("chevron.down"), ColorRole::secondary).pixmap(9, 9));
    for (QLabel* part : {m_languageIcon, m_languageName, m_languageChevron}) {
        // The labels lie on top of the button. Letting the mouse through makes a click on the name
        // or the icon a click on the button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        languageRow->addWidget(part);
    }
    m_translation = new QToolButton(toolbar);
    m_translation->setObjectName(QStringLiteral("status.translation"));
    m_translation->setAutoRaise(true);
    m_translation->setIcon(shippedIcon(QStringLiteral("translate")));
    m_translation->setToolTip(uiText("translation_active"));
    m_translation->setAccessibleName(uiText("translation_active"));
    // The stretches on both sides centre the button in the space that the translation note leaves
    // free.
    bar->addStretch(1);
    bar->addWidget(m_languageButton);
    bar->addStretch(1);
    bar->addWidget(m_translation);

    // The column.
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(32, 32, 32, 32);
    sections->setSpacing(32);
    m_hero = new HeroView(column);
    // The cards and the checker go down with the page, and the checker may go first. The guarded
    // pointer turns null then, so a late callback does nothing instead of reaching a deleted
    // object.
    QPointer<PermissionChecker> checker(m_permissions);
    m_permissionCards = new PermissionsSection(
        [checker] {
            if (checker) checker->recheckSoon();
        },
        [checker] {
            if (checker) checker->recheckSoon();
        },
        column);
    m_noEngine = new NoEngineCard(
        [this] {
            // Settings opens at its language model section.
            m_state.setSettingsSectionToShow(QStringLiteral("aiSection"));
            // The tab is switched only after the section is named, so the settings page already
            // finds it when it comes up.
            m_state.setMainWindowTab(MainWindowTab::settings);
        },
        column);
    m_recent = new RecentSection(m_clock.now, column);
    sections->addWidget(m_hero);
    sections->addWidget(m_permissionCards);
    sections->addWidget(m_noEngine);
    sections->addWidget(m_recent);
    sections->addSpacing(20);
    sections->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("status.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, which lets its texts wrap; with the horizontal bar
    // off, nothing could be reached by scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(column);
    scrollsWithItsControls(scroll, uiText("status"));
    // The colour goes to the scroll area and to its viewport, which does the filling. The column
    // fills nothing itself, so this background shows between the sections.
    QPalette background = scroll->palette();
    background.setColor(QPalette::Window, roleColor(ColorRole::windowBackground, background));
    scroll->setPalette(background);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->viewport()->setPalette(background);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(makeDivider());
    layout->addWidget(scroll, 1);

    connect(m_languageButton, &QPushButton::clicked, this, &StatusPage::openLanguagePicker);
    connect(m_translation, &QToolButton::clicked, this, &StatusPage::toggleTranslationInfo);
    // A permission matters in two places: the cards say what is missing, and the hero's title and
    // ring change between ready and setup required.
    connect(m_permissions, &PermissionChecker::changed, this, [this] {
        updatePermissions();
        updateHero();
    });
    connect(&m_state, &MainWindowState::recordingStatusChanged, this, &StatusPage::updateHero);
    // Synced before the signal is connected, so the first fill does not call updateRecent() on its
    // own; that happens once, at the end of the constructor.
    m_recordings.sync();
    connect(&m_recordings, &LibraryIndexBase::changed, this, &StatusPage::updateRecent);
    connect(&m_settings, &LiveQueryBase::resultsChanged, this, &StatusPage::updateToolbar);
    if (EngineSettings* engine = m_services.engineSettings) {
        connect(engine, &EngineSettings::preparationStateChanged, this, &StatusPage::updateHero);
        // The three signals share one member pointer type, which is what allows them in one list.
        // Each can change the language shown or whether it can be chosen.
        for (auto signal : {&EngineSettings::engineChanged, &EngineSettings::whisperVariantChanged,
                            &EngineSettings::languageAvailabilityChanged})
            connect(engine, signal, this, &StatusPage::updateToolbar);
    }
    if (AIEngine* ai = m_services.ai) connect(ai, &AIEngine::isConfiguredChanged, this, &StatusPage::updateNoEngine);
    // A permission fixed elsewhere (a sound server started, a session changed) shows on coming back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A hidden page is skipped here, since showEvent() refreshes the permissions anyway once
        // it is shown.
        if (state == Qt::ApplicationActive && isVisible()) m_permissions->refresh();
    });

    // The connections only tell of later changes, so every part is set once by hand. This has to
    // follow the creation of all widgets, as the update methods use them unchecked.
    updateHero();
    updatePermissions();
    updateNoEngine();
    updateRecent();
    updateToolbar();
}

// Catches up with what may have changed while the page was hidden. Each step can lead to an update
// through the signals connected in the constructor.
void StatusPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_permissions->refresh();
    followStoreInMirror();
    if (EngineSettings* engine = m_services.engineSettings) engine->refreshLanguageAvailability();
}

// The cast of a null pointer is null, so callers get null while no picker is held.
LanguagePicker* StatusPage::languagePicker() const { return qobject_cast<LanguagePicker*>(m_picker.data()); }

// The language as stored, or "en" while there is no settings record. The engine in use may not
// offer it; currentLanguageCode() takes care of that.
QString StatusPage::settingsLanguage() const
{
    const auto& rows = m_settings.results();
    return rows.isEmpty() ? QStringLiteral("en") : rows.first().language;
}

// Resolves the stored language against the codes the engine offers, or against all supported ones
// without engine settings. The result can differ from the stored language, which is left
// unchanged.
QString StatusPage::currentLanguageCode() const
{
    const QSet<QString> codes = m_services.engineSettings ? m_services.engineSettings->languageAvailability().codes()
                                                          : SupportedLanguage::supportedCodes();
    return TranscriptionLanguagePolicy::resolvedLanguage(settingsLanguage(), codes);
}

// With a mirror, the stored settings are fed into it. Without one, the record is resolved only for
// the effect on the store, and the result is dropped on purpose.
void StatusPage::followStoreInMirror()
{
    // Resolving creates the settings record the page shows when there is none.
    if (m_services.settings)
        feedSettingsMirror(m_context, *m_services.settings);
    else
        (void)AppSettings::resolve(m_context);
}

// Collects all inputs anew on each call, so it does not matter which signal caused it. Without
// engine settings the preparation state keeps its default value.
void StatusPage::updateHero()
{
    HeroInputs inputs;
    inputs.recordingStatus = m_state.recordingStatus();
    if (m_services.engineSettings) inputs.enginePreparationState = m_services.engineSettings->preparationState();
    inputs.microphoneGranted = m_permissions->microphoneGranted();
    inputs.accessibilityGranted = m_permissions->accessibilityGranted();
    inputs.dictationKey = m_dictationKey;
    m_hero->setInputs(inputs);
}

// The cards are filled even when they end up hidden. Once a check has answered, one missing
// permission is enough to show them: microphone granted and accessibility not shows them, both
// granted hides them.
void StatusPage::updatePermissions()
{
    m_permissionCards->setInputs({m_permissions->microphone(), m_permissions->accessibility(), m_dictationKey});
    // Until the first check has answered nothing is known to be missing: a
    // card up so long would say, and read out, why a permission is missing
    // when it may not be.
    m_permissionCards->setVisible(m_permissions->hasChecked()
                                  && !(m_permissions->microphoneGranted() && m_permissions->accessibilityGranted()));
}

// Without an AI service the card stays hidden, since there is nothing to configure.
void StatusPage::updateNoEngine() { m_noEngine->setVisible(m_services.ai && !m_services.ai->isConfigured()); }

// The count is clamped because first() must not be asked for more rows than there are: with 2
// recordings min(3, 2) takes 2, with 10 it takes 3.
void StatusPage::updateRecent()
{
    // The newest few, as the history lists them.
    const QList<Recording> latest = m_recordings.rows().first(std::min(kRecentCount, m_recordings.rows().size()));
    if (latest == m_shownRecent && m_recent->isVisible() == !latest.isEmpty()) return;
    m_shownRecent = latest;
    m_recent->setRecordings(latest);
    m_recent->setVisible(!latest.isEmpty());
}

void StatusPage::updateToolbar()
{
    EngineSettings* engine = m_services.engineSettings;
    const bool selectable = engine && engine->supportsLanguageSelection();
    // The code may match no known language. The name is then hidden, the globe stays, and the
    // button's accessible name falls back to the plain word for language.
    const auto language = SupportedLanguage::find(currentLanguageCode());
    m_languageName->setText(language ? language->nativeName : QString());
    m_languageName->setVisible(language.has_value());
    // The button shows its parts as labels of its own: a screen reader hears it by this name.
    m_languageButton->setAccessibleName(language ? uiTextArg("status_language_button", {language->nativeName})
                                                 : uiText("language"));
    setTextColorRole(m_languageName, selectable ? ColorRole::primary : ColorRole::secondary);
    m_languageIcon->setPixmap(
        shippedIcon(QStringLiteral("globe"), selectable ? ColorRole::primary : ColorRole::secondary).pixmap(14, 14));
    m_languageChevron->setVisible(selectable);
    m_languageButton->setEnabled(selectable);
    m_languageButton->setCursor(selectable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A picker that is still open goes too, or it would offer a choice that the engine no longer
    // takes.
    if (!selectable && m_picker) m_picker->close();
    // Asks about the stored language, not the resolved one shown on the button. The note's popup
    // closes along with its button, which it hangs from.
    const bool translating = engine && engine->translatesToEnglish(settingsLanguage());
    m_translation->setVisible(translating);
    if (!translating && m_translationInfo) m_translationInfo->close();
}

void StatusPage::openLanguagePicker()
{
    EngineSettings* engine = m_services.engineSettings;
    // A picker that is already open is left alone, so a second press does not stack another on it.
    // The engine is checked again because this method can be called without the button.
    if (m_picker || !engine || !engine->supportsLanguageSelection()) return;
    // The picker gets its lists once, at opening; a later change in the engine's languages does
    // not alter rows already shown.
    LanguagePicker::Inputs inputs;
    inputs.currentCode = currentLanguageCode();
    inputs.recentLanguageCodes =
        m_settings.results().isEmpty() ? QStringList() : m_settings.results().first().recentLanguages;
    inputs.availableLanguages = engine->supportedLanguages();
    inputs.showsEngineRestrictionNote = engine->engine() == TranscriptionEngine::appleSpeech;
    auto* picker = new LanguagePicker(std::move(inputs));
    m_picker = picker;
    connect(picker, &LanguagePicker::selected, this, [this, picker](const QString& code) {
        // Closed before the choice is stored, so a failure message does not come up while the
        // popup is still open.
        picker->close();
        selectLanguage(code);
    });
    connect(picker, &LanguagePicker::dismissed, picker, &QWidget::close);
    showPopover(picker, m_languageButton);
    // The focus is set once the popup is up, so typing narrows the list straight away.
    picker->search()->setFocus();
}

// The same button opens and closes the note: while one is open, a press only closes it.
void StatusPage::toggleTranslationInfo()
{
    if (m_translationInfo) {
        m_translationInfo->close();
        return;
    }
    auto* info = new QWidget;
    info->setObjectName(QStringLiteral("status.translationInfo"));
    info->setAccessibleName(uiText("translation_active"));
    // The wrapped text needs a bounded width: 260 less a margin of 16 on each side leaves 228 for
    // a line.
    info->setFixedWidth(260);
    info->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(info);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* icon = new Decoration(info);
    icon->setPixmap(shippedIcon(QStringLiteral("translate"), ColorRole::blue).pixmap(16, 16));
    titleRow->addWidget(icon);
    QLabel* title = makeTextLabel("translation_active", TextStyle::title3, ColorRole::primary, info);
    title->setFont(systemFont(14, QFont::DemiBold));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    QLabel* text = makeTextLabel("translation_description", TextStyle::callout, ColorRole::secondary, info);
    text->setWordWrap(true);
    column->addWidget(text);
    // Kept so that the next press finds the open note, and so that updateToolbar() can close it
    // when translation ends.
    m_translationInfo = info;
    showPopover(info, m_translation);
}

// Stores the choice first; only a successful save goes on to the menu and the engine. Without a
// settings manager nothing is stored and the call has no effect.
void StatusPage::selectLanguage(const QString& code)
{
    if (!m_services.settings) return;
    auto saved = LanguageChoice(m_context, m_services.settings, LanguageOrigin::statusPage).choose(code);
    if (!saved) {
        // Nothing changed in the store, nor in the mirror that follows it; the
        // engine keeps its preparation.
        updateToolbar();
        showStoreFailure(this, QStringLiteral("status.failure"), "language_save_failed",
                         uiText("language_save_failed_detail"), saved.error());
        return;
    }
    // The callback is optional and may be unset, so it is tested before the call.
    if (m_state.rebuildMenu) m_state.rebuildMenu();
    // Not cancelled when the page goes: the engine outlives it.
    if (EngineSettings* engine = m_services.engineSettings) engine->prepareIfNeeded();
}

}  // namespace quilo::ui
