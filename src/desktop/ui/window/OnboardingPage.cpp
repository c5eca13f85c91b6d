/*
 * Builds a plain onboarding page with an icon, a title, a message and one button. A click on the
 * button asks SettingsActions to record the completion and then emits finished.
 */
#include "desktop/ui/window/OnboardingPage.h"

#include "core/Log.h"
#include "desktop/model/SettingsActions.h"
#include "desktop/model/ModelContext.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

// The context is kept by reference and used only at the click, so it must live as long as the
// page.
OnboardingStandIn::OnboardingStandIn(ModelContext& context, QWidget* parent) : OnboardingPage(parent), m_context(context)
{
    setObjectName(QStringLiteral("onboarding"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    // Equal stretches here and after the button keep the content vertically centred.
    layout->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(shippedIcon(QStringLiteral("waveform"), ColorRole::accent).pixmap(QSize(48, 48), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    QLabel* title = makeTextLabel("onboarding_standin_title", TextStyle::largeTitle);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QLabel* text = makeTextLabel("onboarding_standin_message", TextStyle::body, ColorRole::secondary);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(12);
    QPushButton* go = makeButton("onboarding_standin_continue", {}, ButtonStyle::prominent,
                                 QStringLiteral("onboarding.continue"));
    layout->addWidget(go, 0, Qt::AlignCenter);
    layout->addStretch(1);

    connect(go, &QPushButton::clicked, this, [this] {
        (void)SettingsActions(m_context, nullptr).completeOnboarding("Onboarding: failed to save completion - {}");
        // Emitted after the completion call, whose result is not looked at, so a failed save still
        // ends the page.
        Q_EMIT finished();
    });
}

}  // namespace quilo::ui
