/*
 * Provides the parts that pages for editing records are built from: a painted switch, the frame of
 * an editor sheet and the detail pane of a record. The builders hand their widgets over through
 * layouts, so the sheet or owner passed in ends up owning them. The frames they return hold plain
 * pointers, good only as long as that owner lives. A detail pane is built once and then filled,
 * again and again if need be, through the frame's show.
 */
#include "desktop/ui/common/Editing.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Widgets.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

namespace quilo::ui {

namespace {
constexpr int kSectionSpacing = 24;
constexpr int kFullHeaderWidth = 400;
constexpr int kTitleLines = 3;  // the lines a detail title wraps onto at most
}  // namespace

// A click flips the state before clicked goes out, since the button is checkable. Tab reaches the
// switch but a mouse click leaves the focus where it was, and the fixed policy keeps layouts from
// stretching it.
SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Repaints only on a real change: a list sets this on its rows again whenever the selection moves.
void SwitchButton::setOnSelection(bool onSelection)
{
    if (std::exchange(m_onSelection, onSelection) != onSelection) update();
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const QPalette& pal = palette();
    const QColor accent = roleColor(ColorRole::accent, pal);
    const QColor selectionText = pal.color(QPalette::HighlightedText);
    QColor fill;
    QColor knobColor(Qt::white);
    if (m_onSelection) {
        fill = selectionText;
        if (!isChecked()) fill.setAlphaF(0.35f);
        if (isChecked()) knobColor = accent;
    } else {
        // Off, the track still shows where the switch is, on a card as on the window.
        fill = isChecked() ? accent : boundaryColor(pal);
    }
    // Multiplies the alpha instead of setting it, so that off stays fainter than on when disabled:
    // on a selection 0.35 becomes 0.14, while an opaque fill becomes 0.4.
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.4f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    // The knob keeps 2 px from the track's edge. At 32 by 18 the track runs from x 1 to 31 and is
    // 16 high, so the knob is 12 wide and starts at 3 when off, at 17 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(knobColor);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(m_onSelection ? selectionText : focusRingColor(), 1));
        // The half-pixel inset puts the 1 px pen on whole pixels, so the ring is sharp and not
        // clipped at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

QLabel* makeSectionLabel(const char* key, ColorRole color)
{
    QLabel* label = makeTextLabel(key, TextStyle::subheadline, color);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

// Goes to local time before taking the date, or a moment near midnight would show the wrong day:
// 23:30 UTC on 31 December is 1 January at UTC+1.
QString longDateText(const QDateTime& when)
{
    return QLocale().toString(when.toLocalTime().date(), QLocale::LongFormat);
}

// The block comes back without a parent and owns the label put into value, which is therefore gone
// when the block is. The date is blank until the caller sets it.
QWidget* makeDateBlock(const char* key, QLabel*& value)
{
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(makeTextLabel(key, TextStyle::caption, ColorRole::secondary));
    value = makeLabel({}, TextStyle::caption);
    layout->addWidget(value);
    return block;
}

// The sheet must have no layout yet, as Qt does not replace one that is set. Saving does not close
// the sheet by itself: onSave has to do that, so it can keep the sheet open when the save fails.
EditorSheetFrame buildEditorSheetFrame(QDialog* sheet, const char* titleKey, const QString& objectPrefix,
                                       std::function<void()> onSave)
{
    EditorSheetFrame frame;
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(uiText(titleKey));

    auto* header = new QHBoxLayout;
    auto* cancel = makeButton("cancel", {}, ButtonStyle::bordered, objectPrefix + QStringLiteral(".cancel"));
    // A button in a dialog is auto-default unless told otherwise, and Cancel with the focus would
    // then take Return from Save.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);  // Escape rejects as well
    auto* title = makeTextLabel(titleKey, TextStyle::headline);
    title->setObjectName(objectPrefix + QStringLiteral(".title"));
    frame.save = makeButton("save", {}, ButtonStyle::prominent, objectPrefix + QStringLiteral(".save"));
    frame.save->setAutoDefault(false);
    frame.save->setDefault(true);  // Return in a field saves
    QPushButton* save = frame.save;
    // The button and both shortcuts go through this check: a disabled button sends no clicked, but
    // a shortcut would fire all the same.
    auto trySave = [save, onSave] {
        if (save->isEnabled()) onSave();
    };
    QObject::connect(frame.save, &QPushButton::clicked, sheet, trySave);
    giveOneHeight({cancel, frame.save});
    header->addWidget(cancel);
    header->addStretch();
    header->addWidget(title);
    header->addStretch();
    header->addWidget(frame.save);

    auto* sections = new QWidget;
    frame.fields = new QVBoxLayout(sections);
    frame.fields->setContentsMargins(kSectionSpacing, kSectionSpacing, kSectionSpacing, kSectionSpacing);
    frame.fields->setSpacing(kSectionSpacing);

    auto* scroll = new QScrollArea;
    // Lets the column follow the view's width and grow as the caller adds fields; otherwise it
    // would keep the size it had while empty.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(sections);
    // No stop of its own: Tab goes through the fields, and the form scrolls to the one that has it.
    scroll->setFocusPolicy(Qt::NoFocus);

    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* headerBox = new QWidget;
    headerBox->setLayout(header);
    layout->addWidget(headerBox);
    layout->addWidget(makeDivider());
    layout->addWidget(scroll);

    // Return and the keypad's Enter are separate keys in Qt. With Ctrl they also save from a
    // multi-line field, where Return alone starts a new line.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), sheet);
        QObject::connect(shortcut, &QShortcut::activated, sheet, trySave);
    }
    return frame;
}

QLabel* makeDetailTitle(const QString& text, QWidget* parent)
{
    // The cast is not checked: makeElidedLabel has to go on returning an ElidedLabel.
    auto* title = static_cast<ElidedLabel*>(makeElidedLabel(text, TextStyle::headline, ColorRole::primary, parent));
    title->setMaximumLines(kTitleLines);
    title->setElideMode(Qt::ElideMiddle);
    return title;
}

// Texts and dates stay blank until show is called, and the caller connects the two buttons. The
// owner must have no layout yet, and its object name is set here.
RecordDetailFrame buildRecordDetail(QWidget* owner, const QString& page, const char* titlePart, const char* bodyKey,
                                    const char* bodyPart)
{
    constexpr int kPadding = 16;
    const QString prefix = page + QStringLiteral(".detail.");
    RecordDetailFrame frame;
    owner->setObjectName(page + QStringLiteral(".detail"));

    auto* header = new QHBoxLayout;
    // The whole title is in the tooltip and in the editor.
    frame.title = makeDetailTitle({});
    frame.title->setObjectName(prefix + QLatin1String(titlePart));
    frame.edit = makeButton("edit", QStringLiteral("pencil"), ButtonStyle::bordered, prefix + QStringLiteral("edit"));
    frame.remove =
        makeButton("delete", QStringLiteral("trash"), ButtonStyle::destructive, prefix + QStringLiteral("delete"));
    header->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    header->setSpacing(8);
    header->addWidget(frame.title, 1);
    header->addWidget(frame.edit);
    header->addWidget(frame.remove);
    // In a narrow pane the buttons show icons alone and leave room for the name.
    iconOnlyBelow(owner, kFullHeaderWidth, {frame.edit, frame.remove});

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    contentLayout->setSpacing(16);
    auto* bodyBlock = new QVBoxLayout;
    bodyBlock->setSpacing(8);
    QLabel* bodyLabel = makeSectionLabel(bodyKey, ColorRole::secondary);
    bodyBlock->addWidget(bodyLabel);
    frame.body = new DataTextView({}, true);
    labelField(bodyLabel, frame.body);
    frame.body->setObjectName(prefix + QLatin1String(bodyPart));
    // The name with alpha (#AARRGGBB) keeps the fill a faint tint, where plain #RRGGBB would paint
    // it solid. The selector keeps the rule off the scroll bars inside.
    frame.body->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border-radius: 8px; padding: 8px; }")
                                  .arg(roleColor(ColorRole::primary, 0.05).name(QColor::HexArgb)));
    bodyBlock->addWidget(frame.body);
    contentLayout->addLayout(bodyBlock);
    contentLayout->addWidget(makeDateBlock("created", frame.created));
    frame.updatedBlock = makeDateBlock("updated", frame.updated);
    frame.updatedBlock->setObjectName(prefix + QStringLiteral("updated"));
    contentLayout->addWidget(frame.updatedBlock);
    contentLayout->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scrollsWithItsControls(scroll, uiText("details"));

    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(makeDivider());
    layout->addWidget(scroll, 1);
    return frame;
}

void RecordDetailFrame::show(const QString& titleText, const QString& bodyText, const QDateTime& createdAt,
                             const QDateTime& updatedAt) const
{
    title->setText(titleText);
    title->setToolTip(plainToolTip(titleText));
    // Setting the text again would drop the reader's selection and scroll position, so an
    // unchanged body is left alone.
    if (body->text() != bodyText) body->setPlainText(bodyText);
    created->setText(longDateText(createdAt));
    updated->setText(longDateText(updatedAt));
    // Compares the moments, not the dates shown: a record made at 10:00 and changed at 10:05 shows
    // the same day twice.
    updatedBlock->setVisible(updatedAt != createdAt);
}

}  // namespace quilo::ui
