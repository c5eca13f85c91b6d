/*
 * Lets the user switch between engine panes in a dialog of fixed size, with a footer that follows
 * the active engine. m_pane and m_cloudVendor say what to show, and showPane builds a new pane
 * from them, handing it the sheet's test state and the shared settings and engine. Panes are
 * replaced, not hidden, so whatever must outlive a tab change has to be kept in the sheet or the
 * settings. On opening, availability is read first, because the starting tab depends on it.
 */
#include "desktop/ui/engines/AIEngineSheet.h"

#include "desktop/ai/OnDeviceModelTexts.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/MessageLabel.h"
#include "desktop/ui/common/PreferencesNotSavedNote.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/AppleIntelligencePane.h"
#include "desktop/ui/engines/CloudProviderPane.h"
#include "desktop/ui/engines/OllamaPane.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
// An entry's position in kTabs is also its button's index in the tab bar, which is built from the
// table in the same order.
struct Tab {
    LLMVendor::Pane pane;
    const char* titleKey;
};
// Display order, which differs from the order of the panes' cases.
constexpr Tab kTabs[] = {
    {LLMVendor::Pane::onDevice, "onboarding_ai_pane_ondevice"},
    {LLMVendor::Pane::cloud, "onboarding_ai_pane_cloud"},
    {LLMVendor::Pane::ollama, "onboarding_ai_pane_ollama"},
};

// Gives 0 for onDevice, 1 for cloud and 2 for ollama; a pane absent from the table would fall back
// to the first tab.
int tabIndex(LLMVendor::Pane pane)
{
    for (int i = 0; i < int(std::size(kTabs)); ++i)
        if (kTabs[i].pane == pane) return i;
    return 0;
}
}  // namespace

AIEngineSheet::AIEngineSheet(EngineContext context, QWidget* parent) : QDialog(parent), m_context(std::move(context))
{
    setObjectName(QStringLiteral("aiSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(uiText("settings_ai_engine"));
    setFixedSize(kSize);

    QLabel* title = makeTextLabel("settings_ai_engine", TextStyle::headline);
    title->setAlignment(Qt::AlignCenter);
    std::vector<std::pair<LLMVendor::Pane, QString>> tabs;
    for (const Tab& tab : kTabs) tabs.emplace_back(tab.pane, QString::fromLatin1(tab.titleKey));
    // The bar asks for m_pane through the first callback, so it needs a refresh whenever m_pane
    // changes.
    m_tabs = new OnboardingTabBar<LLMVendor::Pane>(
        std::move(tabs), {[this] { return m_pane; }, [this](const LLMVendor::Pane& pane) { setPane(pane); }});
    m_tabs->setObjectName(QStringLiteral("aiSheet.tabs"));
    // Why a tab cannot be chosen, under the tabs where it reads without a mouse.
    m_tabReason = makeMessageLabel(QString(), TextStyle::caption, ColorRole::secondary);
    m_tabReason->setObjectName(QStringLiteral("aiSheet.tabReason"));
    m_tabReason->setAlignment(Qt::AlignCenter);
    m_tabReason->setContentsMargins(24, 8, 24, 0);
    m_tabReason->hide();

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("aiSheet.scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // No stop of its own: the focus moves through the fields, and the area scrolls to the one that has it.
    m_scroll->setFocusPolicy(Qt::NoFocus);

    m_statusIcon = new Decoration;
    m_statusIcon->setObjectName(QStringLiteral("aiSheet.statusIcon"));
    m_statusText = makeMessageLabel(QString(), TextStyle::callout, ColorRole::secondary);
    m_statusText->setWordWrap(false);
    m_statusText->setObjectName(QStringLiteral("aiSheet.status"));
    m_done = makeButton("settings_ai_done", {}, ButtonStyle::bordered, QStringLiteral("aiSheet.done"));
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 14, 20, 14);
    footer->setSpacing(10);
    footer->addWidget(m_statusIcon);
    footer->addWidget(m_statusText);
    footer->addStretch(1);
    footer->addSpacing(12);
    footer->addWidget(m_done);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(18);
    layout->addWidget(title);
    layout->addSpacing(14);
    layout->addWidget(m_tabs, 0, Qt::AlignHCenter);
    layout->addWidget(m_tabReason);
    // What the panes store goes to the preferences: while the file does not take it, the sheet says so.
    auto* notSaved = new PreferencesNotSavedNote(m_context.settings->preferences());
    auto* notSavedHolder = new QVBoxLayout;
    notSavedHolder->setContentsMargins(20, 12, 20, 0);
    notSavedHolder->addWidget(notSaved);
    layout->addLayout(notSavedHolder);
    layout->addSpacing(16);
    layout->addWidget(makeDivider());
    layout->addWidget(m_scroll, 1);
    layout->addWidget(makeDivider());
    layout->addLayout(footer);

    connect(m_context.engine, &AIEngine::isConfiguredChanged, this, &AIEngineSheet::updateFooter);
    connect(m_context.engine, &AIEngine::activeEngineNameChanged, this, &AIEngineSheet::updateFooter);
    // Coming back from elsewhere: the on-device model may have changed meanwhile.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Only the return to the foreground matters. The on-device pane receives the availability
        // when built and so is rebuilt to show a new one; the other panes do not use it, and
        // rebuilding them would discard what was typed.
        if (state != Qt::ApplicationActive) return;
        refreshAppleAvailability();
        if (m_pane == LLMVendor::Pane::onDevice) showPane();
    });

    // The order counts: the saved selection reads the availability, and the tabs and the pane read
    // the selection. The layout is already in place, as the Tab order set in showPane needs all
    // widgets in one window.
    refreshAppleAvailability();
    applySavedSelection();
    m_tabs->refresh();
    showPane();
    updateFooter();
}

void AIEngineSheet::refreshAppleAvailability()
{
    // A function supplied by the context takes the place of asking the system. An empty result
    // means the model can be used.
    m_appleUnavailability =
        m_context.onDeviceAvailability ? m_context.onDeviceAvailability() : AppleIntelligenceAdapter::availability();
    // Where the system has no on-device model the tab stays, disabled, saying why.
    const int index = tabIndex(LLMVendor::Pane::onDevice);
    // Only an unsupported system disables the tab. With any other reason it can still be chosen,
    // and the reason appears as its tooltip but not under the tabs.
    const bool systemHasNone = m_appleUnavailability
        && m_appleUnavailability->kind == AppleIntelligenceAdapter::Unavailability::Kind::unsupportedSystem;
    QPushButton* tab = m_tabs->tabButton(index);
    tab->setEnabled(!systemHasNone);
    tab->setToolTip(m_appleUnavailability ? appleIntelligenceUnavailabilityMessage(*m_appleUnavailability) : QString());
    m_tabReason->showMessage(systemHasNone ? tab->toolTip() : QString());
}

// Sets only the members; showing the result takes a tab refresh and showPane afterwards. With no
// saved vendor it starts on the on-device tab if that model is available, otherwise on cloud.
void AIEngineSheet::applySavedSelection()
{
    const std::optional<LLMVendor> vendor = m_context.settings->vendor();
    if (!vendor) {
        m_pane = m_appleUnavailability ? LLMVendor::Pane::cloud : LLMVendor::Pane::onDevice;
        return;
    }
    m_pane = vendor->pane();
    // A vendor of another pane must not land here: with ollama saved, the cloud tab still starts
    // at its initial vendor, anthropic.
    if (m_pane == LLMVendor::Pane::cloud) m_cloudVendor = *vendor;
}

void AIEngineSheet::setPane(LLMVendor::Pane pane)
{
    // Choosing the current tab again must not rebuild its pane and lose its input.
    if (pane == m_pane) return;
    m_pane = pane;
    // The result belongs to the pane being left; it is cleared before the next one is built on the
    // same test state.
    m_testState.setTestResult(std::nullopt);
    m_tabs->refresh();
    showPane();
}

void AIEngineSheet::showPane()
{
    QWidget* pane = nullptr;
    switch (m_pane) {
    case LLMVendor::Pane::onDevice:
        pane = new AppleIntelligencePane(m_testState, m_appleUnavailability, *m_context.settings, *m_context.engine);
        break;
    case LLMVendor::Pane::cloud: {
        auto* cloud = new CloudProviderPane(m_cloudVendor, m_testState, *m_context.settings, *m_context.engine);
        // Remembered in the sheet because the pane is destroyed on a tab change; coming back to
        // cloud then opens at the same vendor.
        connect(cloud, &CloudProviderPane::vendorChanged, this, [this](LLMVendor vendor) { m_cloudVendor = vendor; });
        pane = cloud;
        break;
    }
    case LLMVendor::Pane::ollama: {
        auto actions = m_context.ollamaActions ? m_context.ollamaActions() : OllamaRecoveryModel::defaultActions();
        pane = new OllamaPane(m_testState, *m_context.settings, *m_context.engine, std::move(actions));
        break;
    }
    }
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(pane);
    // The scroll area stretches the holder to its own height; the stretch takes up the rest and
    // keeps the pane at the top.
    layout->addStretch(1);
    // The old pane goes with its holder; a new pane starts afresh.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(holder);
    // Owned by the holder, so a pointer from currentPane is good only until the next showPane.
    m_current = pane;
    keepReadingOrder();
}

bool AIEngineSheet::focusNextPrevChild(bool next)
{
    // Panes can add fields at any time without telling the sheet, so the order is set again on
    // each Tab or Shift+Tab, before the focus moves.
    keepReadingOrder();
    return QDialog::focusNextPrevChild(next);
}

// A widget built after the sheet (a new pane, the fields of another vendor,
// the Ollama models once they are known) joins the end of the window's Tab
// chain, after Done. Tab follows reading order instead: the tabs, the pane's
// controls in their own order, then Done.
void AIEngineSheet::keepReadingOrder()
{
    QList<QWidget*> order;
    for (int i = 0; i < int(std::size(kTabs)); ++i) order << m_tabs->tabButton(i);
    // Qt's focus chain is a ring, so the walk ends on coming back to the sheet. The widgets are
    // gathered first and relinked afterwards, since setTabOrder changes the very chain being
    // walked.
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
        if (m_scroll->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) order << w;
    order << m_done;
    // Links neighbours in pairs: three tabs, two pane fields and Done make six entries and five
    // links.
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// Icon and text have separate sources: the icon follows isConfigured, while the text falls back to
// "none" only when the engine's name is empty.
void AIEngineSheet::updateFooter()
{
    const bool configured = m_context.engine->isConfigured();
    m_statusIcon->setPixmap(configured
                                ? shippedIcon(QStringLiteral("checkmark.circle.fill"), ColorRole::green).pixmap(13, 13)
                                : shippedIcon(QStringLiteral("minus.circle"), ColorRole::secondary).pixmap(13, 13));
    // The state is kept as a property too, as it cannot be read back from the pixmap.
    m_statusIcon->setProperty("configured", configured);
    const QString name = m_context.engine->activeEngineName();
    m_statusText->setText(name.isEmpty() ? uiText("settings_ai_none") : name);
}

}  // namespace quilo::ui
