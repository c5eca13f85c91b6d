/*
 * Builds a scrolling help page of five cards from translated texts and the key names given by the
 * preferences. rebuild() collects the texts into GuideCard values, has buildCard() turn each into
 * a framed widget and hands the finished page to the scroll area. The constructor runs it once and
 * ties it to the settings query, so a change in the results makes a whole new page instead of
 * altering the shown one. Pointers into a page, m_column among them, hold only until the next
 * rebuild.
 */
#include "desktop/ui/guide/HowToUseView.h"

#include "desktop/pipeline/KeyCaps.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {

// Filled by position in rebuild(). All three fields are strings, so changing their order still
// compiles but puts texts in the wrong places.
struct GuideStep {
    QString key;  // empty: no key cap
    QString label;
    QString description;
};

// Also filled by position. objectName is pasted into a style sheet selector as well, so it has to
// stay a plain identifier without spaces or dots.
struct GuideCard {
    QString objectName;
    QString icon;
    ColorRole iconColor;
    QString title;
    bool showsDisabledNotice = false;
    GuideStep step;
    QStringList tips;
};

// Long descriptions and tips wrap onto as many lines as they need.
QLabel* wrapping(QLabel* label)
{
    label->setWordWrap(true);
    // The same pointer comes back, so a label can be made, wrapped and added to a layout in one
    // expression.
    return label;
}

// A line one pixel high, drawn as the background of a frame; its width comes from the layout. The
// colour is written as #aarrggbb because plain name() would drop the alpha and draw the line at
// full strength.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(roleColor(ColorRole::separator, 0.5).name(QColor::HexArgb)));
    return line;
}

// Shows a 14 pixel symbol centred on a 28 pixel coloured square. The symbol's own colours are
// discarded and only its shape is used.
QWidget* iconTile(const QString& icon, ColorRole color, QWidget* parent)
{
    auto* tile = new Decoration(parent);
    tile->setFixedSize(28, 28);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(tileFill(color).name()));
    QIcon symbol = shippedIcon(icon);
    // White on the coloured tile.
    QPixmap pm = symbol.pixmap(QSize(14, 14), parent->devicePixelRatioF());
    QPainter p(&pm);
    // SourceIn paints the new colour with the alpha already in the pixmap: a clear pixel stays
    // clear and a half covered edge pixel becomes half transparent white, so the outline stays
    // smooth.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // rect() counts device pixels while the painter works in logical ones. At a ratio of 2 the
    // rectangle is up to 28 wide over a 14 wide symbol; the excess is clipped.
    p.fillRect(pm.rect(), Qt::white);
    // Painting has to end before the pixmap is handed to the label, or it would be passed on with
    // a painter still active on it.
    p.end();
    tile->setPixmap(pm);
    return tile;
}

QWidget* miniKeycap(const QString& text, QWidget* parent)
{
    auto* cap = new QLabel(text, parent);
    // The selector in the style sheet below matches this name; change both together or the cap
    // loses its padding, border and gradient.
    cap->setObjectName(QStringLiteral("guideKeycap"));
    // A key name is shown literally, even if it holds characters that rich text would read as
    // markup.
    cap->setTextFormat(Qt::PlainText);
    cap->setFont(systemFont(11, QFont::DemiBold));
    const QColor base = roleColor(ColorRole::controlBackground);
    QColor faded = base;
    // The gradient runs from the top left corner at the base colour to the bottom right at 80 %
    // opacity.
    faded.setAlphaF(0.8f);
    cap->setStyleSheet(QStringLiteral("#guideKeycap { padding: 5px 8px; border-radius: 6px; border: 1px solid %1;"
                                      " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %2, stop:1 %3); }")
                           .arg(roleColor(ColorRole::separator).name(QColor::HexArgb), base.name(QColor::HexArgb),
                                faded.name(QColor::HexArgb)));
    auto* shadow = new QGraphicsDropShadowEffect(cap);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    // The label takes ownership of the effect. Its black at alpha 38 of 255 is about 15 % opaque.
    cap->setGraphicsEffect(shadow);
    return cap;
}

// Stacks the header, the optional notice, the step and the optional tips, with a divider between
// neighbouring sections. The caller places the returned frame in a layout.
QWidget* buildCard(const GuideCard& card, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(card.objectName);
    // The rule names this one frame because QLabel is a QFrame too: without the name, labels
    // inside the card would get a border and background of their own.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                             .arg(card.objectName, roleColor(ColorRole::controlBackground).name(QColor::HexArgb),
                                  roleColor(ColorRole::separator, 0.5).name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(frame);
    // One pixel on each side keeps the border visible, while dividers and the notice still run
    // from edge to edge. The sections bring their own padding.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 14);
    header->setSpacing(12);
    header->addWidget(iconTile(card.icon, card.iconColor, frame));
    QLabel* title = wrapping(makeLabel(card.title, TextStyle::title3));
    title->setFont(systemFont(15, QFont::DemiBold));
    // The stretch gives the title all the width left beside the fixed tile, which is where it
    // wraps.
    header->addWidget(title, 1);
    column->addLayout(header);
    column->addWidget(divider(frame));

    // The notice brings its own divider, so a card without it shows a single line between header
    // and step.
    if (card.showsDisabledNotice) {
        auto* notice = new QFrame(frame);
        notice->setObjectName(QStringLiteral("snippetsDisabledNotice"));
        notice->setStyleSheet(
            QStringLiteral("#snippetsDisabledNotice { background: %1; border: none; border-radius: 0; }")
                .arg(roleColor(ColorRole::orange, 0.1).name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(notice);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(8);
        auto* warning = new Decoration(notice);
        warning->setPixmap(shippedIcon(QStringLiteral("exclamationmark.triangle.fill"), ColorRole::orange)
                               .pixmap(QSize(12, 12), frame->devicePixelRatioF()));
        // The icon is aligned to the top, beside the title even when the description wraps; one
        // pixel of margin lowers it slightly.
        warning->setContentsMargins(0, 1, 0, 0);
        row->addWidget(warning, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* noticeTitle = wrapping(makeTextLabel("snippets_disabled_title"));
        noticeTitle->setFont(systemFont(13, QFont::Medium));
        texts->addWidget(noticeTitle);
        texts->addWidget(
            wrapping(makeTextLabel("snippets_disabled_description", TextStyle::callout, ColorRole::secondary)));
        row->addLayout(texts, 1);
        // A notice: read out as it appears.
        announceAsAlert(notice);
        column->addWidget(notice);
        column->addWidget(divider(frame));
    }

    auto* step = new QVBoxLayout;
    step->setContentsMargins(16, 14, 16, 14);
    step->setSpacing(10);
    auto* stepHeader = new QHBoxLayout;
    stepHeader->setSpacing(10);
    // Without a key the label starts at the left edge, as on the translation and snippets cards,
    // which pass an empty one.
    if (!card.step.key.isEmpty()) stepHeader->addWidget(miniKeycap(card.step.key, frame));
    QLabel* label = wrapping(makeLabel(card.step.label, TextStyle::body, ColorRole::secondary));
    label->setFont(systemFont(13, QFont::Medium));
    stepHeader->addWidget(label, 1);
    step->addLayout(stepHeader);
    step->addWidget(wrapping(makeLabel(card.step.description, TextStyle::body)));
    column->addLayout(step);

    // The divider belongs to the tips: a card with none ends after its step.
    if (!card.tips.isEmpty()) {
        column->addWidget(divider(frame));
        auto* tips = new QVBoxLayout;
        tips->setContentsMargins(16, 14, 16, 14);
        tips->setSpacing(8);
        for (const QString& tip : card.tips) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* bulb = new Decoration(frame);
            bulb->setPixmap(shippedIcon(QStringLiteral("lightbulb"), ColorRole::orange)
                                .pixmap(QSize(10, 10), frame->devicePixelRatioF()));
            bulb->setContentsMargins(0, 2, 0, 0);
            row->addWidget(bulb, 0, Qt::AlignTop);
            row->addWidget(wrapping(makeLabel(tip, TextStyle::callout, ColorRole::secondary)), 1);
            tips->addLayout(row);
        }
        column->addLayout(tips);
    }
    return frame;
}

}  // namespace

HowToUseView::HowToUseView(ModelContext& context, platform::Preferences& preferences, QWidget* parent)
    : QScrollArea(parent), m_settings(context), m_preferences(preferences)
{
    setObjectName(QStringLiteral("howToUsePage"));
    setWindowTitle(uiText("how_to_use"));
    // The page follows the viewport's width, which is what makes the labels wrap. Otherwise it
    // would keep its own size and could be cut off at the side.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A bar that came and went could change the width left for the text and so wrap it anew.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    keyboardScrolling(this, uiText("how_to_use"));
    connect(&m_settings, &LiveQueryBase::resultsChanged, this, &HowToUseView::rebuild);
    // The connection reports later changes only, so the first page is built here.
    rebuild();
}

bool HowToUseView::snippetsEnabled() const
{
    const auto& rows = m_settings.results();
    // The empty test has to come first, as first() may not be called on an empty list. Further
    // rows are ignored.
    return rows.isEmpty() || rows.first().snippetsEnabled;
}

void HowToUseView::rebuild()
{
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, roleColor(ColorRole::windowBackground));
    page->setPalette(pal);
    // Points at the new page's layout from here on; the previous layout goes with its page at the
    // end of this method.
    m_column = new QVBoxLayout(page);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 12, 0, 8);
    header->setSpacing(8);
    QLabel* title = wrapping(makeTextLabel("how_to_use_title"));
    title->setFont(systemFont(22, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(title);
    QLabel* subtitle = makeTextLabel("how_to_use_subtitle", TextStyle::body, ColorRole::secondary);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    header->addWidget(subtitle);
    m_column->addLayout(header);

    // Each key name is read once per page, so the cap and the sentence on a card show the same
    // name.
    const QString dictationKey = KeyCaps::dictationKey(m_preferences);
    const QString noteChord = KeyCaps::noteChord(m_preferences);
    const QString correction = KeyCaps::correctionChord();
    // The order here is the order on the page. The inner braces fill a GuideStep, and the list
    // after them the tips.
    const GuideCard cards[] = {
        {QStringLiteral("guideDictationCard"),
         QStringLiteral("waveform"),
         ColorRole::blue,
         uiText("guide_dictation_title"),
         false,
         {dictationKey, uiText("guide_dictation_step_label"),
          uiTextArg("guide_dictation_step_description", {dictationKey})},
         {uiText("guide_dictation_tip_1"), uiText("guide_dictation_tip_2")}},
        {QStringLiteral("guideNotesCard"),
         QStringLiteral("note.text"),
         ColorRole::orange,
         uiText("guide_notes_title"),
         false,
         {noteChord, uiText("guide_notes_step_label"), uiTextArg("guide_notes_step_description", {noteChord})},
         {uiText("guide_notes_tip_1"), uiText("guide_notes_tip_2")}},
        {QStringLiteral("guideTranslationCard"),
         QStringLiteral("globe"),
         ColorRole::green,
         uiText("guide_translation_title"),
         false,
         {{}, uiText("guide_translation_step_label"), uiText("guide_translation_step_description")},
         {uiText("guide_translation_tip_1"), uiText("guide_translation_tip_2")}},
        {QStringLiteral("guideWritingCard"),
         QStringLiteral("pencil.and.outline"),
         ColorRole::purple,
         uiText("guide_writing_title"),
         false,
         {correction, uiText("guide_writing_step_label"), uiTextArg("guide_writing_step_description", {correction})},
         {uiText("guide_writing_tip_1"), uiText("guide_writing_tip_2")}},
        {QStringLiteral("guideSnippetsCard"),
         QStringLiteral("text.append"),
         ColorRole::indigo,
         uiText("guide_snippets_title"),
         !snippetsEnabled(),
         {{}, uiText("guide_snippets_step_label"), uiText("guide_snippets_step_description")},
         {uiText("guide_snippets_tip_1"), uiText("guide_snippets_tip_2")}},
    };
    for (const GuideCard& card : cards) m_column->addWidget(buildCard(card, page));
    // Takes up spare height in a tall window, so the cards stay together at the top instead of
    // spreading out.
    m_column->addStretch();
    m_column->addSpacing(20);
    // Called last because QScrollArea expects the widget to have its layout already.
    setWidget(page);  // replaces (and deletes) the previous page
}

}  // namespace quilo::ui
