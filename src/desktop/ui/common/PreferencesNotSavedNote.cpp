/*
 * Shows or hides a warning strip by asking the preferences whether unsaved changes stand. The
 * constructor builds the icon and the two labels, then refreshes once and afterwards on each
 * unsavedChangesChanged signal. The wording last shown lives only in the message label, which
 * serves both as display and as memory of what has been said.
 */
#include "desktop/ui/common/PreferencesNotSavedNote.h"

#include "desktop/model/PreferencesFailure.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "platform/prefs/Preferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quilo::ui {

PreferencesNotSavedNote::PreferencesNotSavedNote(platform::Preferences& preferences, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("preferencesNotSaved"));
    auto* icon = new Decoration;
    icon->setPixmap(shippedIcon(QStringLiteral("exclamationmark.triangle.fill"), ColorRole::red).pixmap(14, 14));
    QLabel* title = makeLabel(uiText("preferences_not_saved_title"), TextStyle::body);
    title->setObjectName(QStringLiteral("preferencesNotSaved.title"));
    QFont font = title->font();
    font.setWeight(QFont::Medium);
    title->setFont(font);
    title->setWordWrap(true);
    m_message = makeLabel(QString(), TextStyle::caption, ColorRole::secondary);
    m_message->setObjectName(QStringLiteral("preferencesNotSaved.message"));
    m_message->setWordWrap(true);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(m_message);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    // Maximum keeps the strip from growing taller than its content when the layout has height to
    // spare.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    announceAsAlert(this);
    // Asked once before the signal is connected, so that a problem already standing when the
    // screen is built shows too.
    refresh(preferences);
    connect(&preferences, &platform::Preferences::unsavedChangesChanged, this,
            [this, &preferences] { refresh(preferences); });
}

QString PreferencesNotSavedNote::message() const { return m_message->text(); }

void PreferencesNotSavedNote::refresh(const platform::Preferences& preferences)
{
    // An empty optional means nothing is unsaved; the old message stays in the label while the
    // strip is hidden.
    const std::optional<platform::PreferencesProblem> problem = preferences.unsavedChanges();
    if (!problem) {
        hide();
        return;
    }
    const QString text = preferencesFailureDetail(*problem, UnsavedPreferences::keptWhileRunning);
    // Compared before setText, since afterwards the two would always be equal. A repeated failure
    // with the same words is therefore not announced again.
    const bool news = text != m_message->text();
    m_message->setText(text);
    // Read out as it is shown. Without a parent yet it shows with the one it
    // is put in: shown now, it would be a window of its own.
    if (isHidden()) {
        if (parentWidget()) show();
    } else if (news) {
        alertChanged(this);
    }
}

void PreferencesNotSavedNote::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A tenth of full strength, so the window behind still shows through.
    p.setBrush(roleColor(ColorRole::red, 0.10));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace quilo::ui
