#include "desktop/ui/onboarding/LanguageStep.h"

#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/onboarding/OnboardingParts.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace quilo::ui {

namespace {
constexpr int kMinColumn = 92;
constexpr int kMaxColumn = 160;
constexpr int kSpacing = 10;
constexpr int kChipPadding = 8;
constexpr int kChipRadius = 17;
constexpr int kChipHeight = 2 * kChipRadius;
// What a chip takes beside its name: the padding on both sides and the border.
constexpr int kChipTextRoom = 2 * kChipPadding + 4;
constexpr int kGridTrailing = 2;

// As many columns as fit at 92 px or more, sharing the width up to 160 px
// each, rows 10 px apart, filled in reading order. The chips are one Tab stop,
// as a list is: Tab enters on the chosen chip (else the first, else the one
// the keyboard left), the arrow keys, Home and End move among them. They do
// not choose, as in other groups: a choice brings the language in use to the
// front, and the chips would move under the keys.
class ChipGrid : public QWidget {
public:
    using QWidget::QWidget;

    void setChips(const QList<QPushButton*>& chips)
    {
        // The old chips go later: one of them may be reporting its click.
        // The keyboard focus moves on to the new chip of the same language,
        // named before any chip is hidden (hiding the focused chip hands the
        // focus on to the next one, and so on to the last).
        QString focused;
        for (QPushButton* old : std::as_const(m_chips))
            if (old->hasFocus()) focused = old->objectName();
        for (QPushButton* old : std::as_const(m_chips)) {
            old->removeEventFilter(this);
            old->setObjectName(QString());
            old->hide();
            old->deleteLater();
        }
        m_chips = chips;
        QPushButton* entry = nullptr;
        for (QPushButton* chip : m_chips) {
            chip->setParent(this);
            chip->setFocusPolicy(Qt::ClickFocus);
            chip->installEventFilter(this);
            chip->show();
            if (!focused.isEmpty() && chip->objectName() == focused) entry = chip;
        }
        if (!entry)
            for (QPushButton* chip : std::as_const(m_chips))
                if (chip->isChecked()) entry = chip;
        if (!entry && !m_chips.isEmpty()) entry = m_chips.first();
        makeEntry(entry);
        place();
        updateGeometry();
        if (entry && !focused.isEmpty() && entry->objectName() == focused) entry->setFocus(Qt::OtherFocusReason);
    }

    // The narrowest column is as wide as the longest shown name needs (up to
    // the widest column), so that names are cut only beyond that.
    int narrowest() const
    {
        int needed = kMinColumn;
        for (QPushButton* chip : m_chips) {
            QFont bold = chip->font();
            bold.setWeight(QFont::DemiBold);
            needed = std::max(needed, QFontMetrics(bold).horizontalAdvance(chip->accessibleName()) + kChipTextRoom);
        }
        return std::min(needed, kMaxColumn);
    }
    int columnsFor(int width) const { return std::max(1, (width + kSpacing) / (narrowest() + kSpacing)); }
    int columnWidth(int width) const
    {
        const int columns = columnsFor(width);
        return std::clamp((width - kSpacing * (columns - 1)) / columns, narrowest(), kMaxColumn);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (m_chips.isEmpty()) return 0;
        const int rows = (int(m_chips.size()) + columnsFor(width) - 1) / columnsFor(width);
        return rows * rowHeight() + (rows - 1) * kSpacing;
    }
    QSize sizeHint() const override
    {
        return {6 * kMinColumn + 5 * kSpacing, heightForWidth(6 * kMinColumn + 5 * kSpacing)};
    }
    QSize minimumSizeHint() const override { return {kMinColumn, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* chip = qobject_cast<QPushButton*>(watched);
        const qsizetype at = chip ? m_chips.indexOf(chip) : -1;
        if (at < 0) return QWidget::eventFilter(watched, event);
        // A click moves the entry too.
        if (event->type() == QEvent::FocusIn) makeEntry(chip);
        if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return QWidget::eventFilter(watched, event);
        const qsizetype columns = columnsFor(width());
        const qsizetype last = m_chips.size() - 1;
        qsizetype to = at;
        switch (key->key()) {
        case Qt::Key_Left: to = at - 1; break;
        case Qt::Key_Right: to = at + 1; break;
        case Qt::Key_Up: to = at - columns; break;
        case Qt::Key_Down: to = at + columns; break;
        case Qt::Key_Home: to = 0; break;
        case Qt::Key_End: to = last; break;
        default: return QWidget::eventFilter(watched, event);
        }
        // At an edge the keys go nowhere (nor on to the page).
        to = std::clamp<qsizetype>(to, 0, last);
        if (to != at) {
            QPushButton* target = m_chips.at(to);
            makeEntry(target);
            target->setFocus(Qt::TabFocusReason);
            for (QWidget* up = parentWidget(); up; up = up->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(up)) {
                    area->ensureWidgetVisible(target, 0, kSpacing);
                    break;
                }
        }
        return true;
    }

private:
    // The one chip that Tab stops at.
    void makeEntry(QPushButton* entry)
    {
        for (QPushButton* chip : std::as_const(m_chips))
            chip->setFocusPolicy(chip == entry ? Qt::StrongFocus : Qt::ClickFocus);
    }

    // One height for every row, whatever the names: a name whose script has
    // no font of its own must not make the chips flatter than round ends.
    int rowHeight() const
    {
        int height = m_chips.isEmpty() ? 0 : kChipHeight;
        for (QPushButton* chip : m_chips) height = std::max(height, chip->sizeHint().height());
        return height;
    }
    void place()
    {
        const int columns = columnsFor(width());
        const int column = columnWidth(width());
        for (int i = 0; i < m_chips.size(); ++i) {
            QPushButton* chip = m_chips[i];
            chip->setGeometry((i % columns) * (column + kSpacing), (i / columns) * (rowHeight() + kSpacing), column,
                              rowHeight());
            // One line: a name longer than the chip ends in an ellipsis.
            const QString name = chip->accessibleName();
            chip->setText(chip->fontMetrics().elidedText(name, Qt::ElideRight, column - kChipTextRoom));
        }
    }

    QList<QPushButton*> m_chips;
};

// The grid's scroll area: as high as the chips at its width, up to its
// maximum, so that a long result list uses the room it is given.
class ChipScroll : public QScrollArea {
public:
    ChipScroll(ChipGrid* grid, QWidget* parent) : QScrollArea(parent), m_grid(grid) {}

    QSize sizeHint() const override
    {
        const QSize base = QScrollArea::sizeHint();
        const int width = viewport()->width() > 0 ? viewport()->width() - kGridTrailing : m_grid->sizeHint().width();
        return {base.width(), std::min(maximumHeight(), m_grid->heightForWidth(width) + 2 * frameWidth())};
    }
    // Called when the chips change.
    void chipsChanged() { updateGeometry(); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) updateGeometry();
    }

private:
    ChipGrid* m_grid;
};

// A rounded chip: accent text, fill and border when chosen, a faint border otherwise.
QPushButton* makeChip(const SupportedLanguage& language, bool chosen)
{
    auto* chip = new QPushButton;
    announceAsChoice(chip);
    chip->setText(language.nativeName);
    chip->setAccessibleName(language.nativeName);
    chip->setObjectName(QStringLiteral("onboarding.language.") + language.code);
    chip->setCheckable(true);
    chip->setChecked(chosen);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setFont(systemFont(13, chosen ? QFont::DemiBold : QFont::Normal));
    chip->setToolTip(language.name);
    const QString accent = textColor(ColorRole::accent).name(QColor::HexArgb);
    chip->setStyleSheet(
        QStringLiteral("QPushButton { padding: 8px %6px; border-radius: %7px; text-align: center; color: %1; "
                       "background: %2; border: %3 solid %4; }"
                       "QPushButton:focus { border: 2px solid %5; }")
            .arg(chosen ? accent : roleColor(ColorRole::primary).name(QColor::HexArgb),
                 chosen ? roleColor(ColorRole::accent, 0.08).name(QColor::HexArgb) : QStringLiteral("transparent"),
                 chosen ? QStringLiteral("2px") : QStringLiteral("1px"),
                 chosen ? accent : roleColor(ColorRole::primary, 0.12).name(QColor::HexArgb),
                 focusRingColor().name(QColor::HexArgb))
            .arg(kChipPadding)
            .arg(kChipRadius));
    return chip;
}
}  // namespace

LanguageStep::LanguageStep(OnboardingModel& model, EngineSettings& engineSettings, ModelContext& context,
                           SettingsManager& mirror, QWidget* parent)
    : QWidget(parent), m_model(model), m_logic(engineSettings, context, mirror)
{
    setObjectName(QStringLiteral("onboarding.language"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new OnboardingHeader(std::nullopt, QStringLiteral("onboarding_language_title"),
                                    QString::fromLatin1(m_logic.subtitleKey()));
    layout->addWidget(m_header);
    layout->addSpacing(30);

    m_search = new QFrame(this);
    static_cast<QFrame*>(m_search)->setFrameShape(QFrame::StyledPanel);
    auto* s = new QHBoxLayout(m_search);
    s->setContentsMargins(14, 8, 14, 8);
    s->setSpacing(8);
    auto* glass = new Decoration(m_search);
    glass->setPixmap(shippedIcon(QStringLiteral("magnifyingglass"), ColorRole::secondary).pixmap(QSize(14, 14)));
    s->addWidget(glass);
    m_query = new QLineEdit(m_search);
    m_query->setObjectName(QStringLiteral("onboarding.language.search"));
    m_query->setAccessibleName(uiText("search_languages_name"));
    m_query->setFrame(false);
    m_query->setFont(systemFont(14));
    s->addWidget(m_query, 1);
    m_clear = new QPushButton(QStringLiteral("✕"), m_search);
    m_clear->setObjectName(QStringLiteral("onboarding.language.clear"));
    m_clear->setAccessibleName(uiText("onboarding_language_clear"));
    m_clear->setToolTip(uiText("onboarding_language_clear"));
    m_clear->setFlat(true);
    s->addWidget(m_clear);
    layout->addWidget(m_search);
    layout->addSpacing(18);
    connect(m_query, &QLineEdit::textChanged, this, &LanguageStep::refresh);
    // Cleared, the search keeps the focus: the button goes away with the text.
    connect(m_clear, &QPushButton::clicked, m_query, [this] {
        m_query->clear();
        m_query->setFocus(Qt::OtherFocusReason);
    });
    m_query->installEventFilter(this);

    m_section = new OnboardingSectionLabel(QStringLiteral("onboarding_language_supported"));
    m_section->setObjectName(QStringLiteral("onboarding.language.section"));
    layout->addWidget(m_section);
    layout->addSpacing(15);
    auto* gridHolder = new QWidget;
    auto* holderLayout = new QVBoxLayout(gridHolder);
    holderLayout->setContentsMargins(0, 0, kGridTrailing, 0);
    m_grid = new ChipGrid(gridHolder);
    m_grid->setObjectName(QStringLiteral("onboarding.language.grid"));
    holderLayout->addWidget(m_grid);
    holderLayout->addStretch(1);
    auto* scroll = new ChipScroll(static_cast<ChipGrid*>(m_grid), this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("onboarding.language.results"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(170);
    // The chips take the focus themselves (and scroll into sight): the area is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(gridHolder);
    layout->addWidget(scroll);
    layout->addSpacing(12);
    m_footnote = new OnboardingFootnote(QString());
    m_footnote->setObjectName(QStringLiteral("onboarding.language.footnote"));
    layout->addWidget(m_footnote);
    layout->addStretch(1);

    layout->addWidget(new OnboardingFooter([this] { m_model.goBack(); }, QStringLiteral("onboarding_continue"),
                                           std::nullopt, false, [this] { m_model.advance(); }));

    connect(&m_logic, &LanguageStepModel::changed, this, &LanguageStep::refresh);
    connect(&m_logic, &LanguageStepModel::choiceNotStored, this, [this](const StoreError& error) {
        showStoreFailure(this, QStringLiteral("onboarding.language.failure"), "language_save_failed",
                         uiText("language_save_failed_detail"), error);
    });
    refresh();
    m_logic.appear();
}

bool LanguageStep::eventFilter(QObject* watched, QEvent* event)
{
    // Escape clears a search as ✕ does; with nothing typed it goes on to the window.
    if (watched == m_query && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_query->text().isEmpty()) {
        m_query->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LanguageStep::refresh()
{
    const QString query = m_query->text();
    setHeaderSubtitle(m_header, uiText(m_logic.subtitleKey()));
    m_search->setVisible(m_logic.showsSearch());
    m_query->setPlaceholderText(m_logic.searchPlaceholder());
    m_clear->setVisible(!query.isEmpty());
    m_section->setText(uiText(m_logic.sectionLabelKey(query)).toUpper());
    m_footnote->setText(m_logic.footnoteText(query));

    const QString current = m_logic.currentLanguageCode();
    QList<QPushButton*> chips;
    for (const SupportedLanguage& language : m_logic.displayedLanguages(query)) {
        QPushButton* chip = makeChip(language, language.code == current);
        const QString code = language.code;
        // Any change of the chip chooses its language: a click, Space, or a
        // screen reader's Toggle action. The chosen one stays chosen.
        connect(chip, &QPushButton::toggled, this, [this, chip, code](bool on) {
            if (!on) {
                const QSignalBlocker quiet(chip);
                chip->setChecked(true);
            }
            m_logic.select(code);
        });
        chips.append(chip);
    }
    static_cast<ChipGrid*>(m_grid)->setChips(chips);
    static_cast<ChipScroll*>(m_scroll)->chipsChanged();
}

}  // namespace quilo::ui
