/*
 * Makes and adjusts the small controls the pages are built from: buttons, labels, text views,
 * dividers and search fields. Plain functions style a widget once, reading the palette at the
 * call. Behaviour that has to last is attached as an event filter object owned by the widget it
 * watches, so it needs no cleanup and should be attached once. ElidedLabel measures and paints
 * through the same line breaking, wrapToLines, which keeps the height it asks for equal to what it
 * draws.
 */
#include "desktop/ui/common/Widgets.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace quilo::ui {

namespace {
// Null for other objects, so the toolkit goes on to its usual factories for them.
QAccessibleInterface* decorationElement(const QString&, QObject* object)
{
    auto* decoration = qobject_cast<Decoration*>(object);
    // Laid out as any part of a window is, with nothing to say.
    return decoration ? new QAccessibleWidget(decoration, QAccessible::Client) : nullptr;
}
}  // namespace

Decoration::Decoration(QWidget* parent) : QLabel(parent)
{
    // The factory is needed once for the whole program, so the first decoration made installs it.
    // The other constructor delegates here and is covered as well.
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(&decorationElement);
    }
}

Decoration::Decoration(const QPixmap& picture, QWidget* parent) : Decoration(parent) { setPixmap(picture); }

// The colours are written into the sheet as they are at the call, so a changed palette is taken up
// only by calling this again. With a padding of 8 the text sits 1 + 8 pixels in without focus and
// 2 + 7 with it.
void styleTextArea(QPlainTextEdit* field, ColorRole fill, int padding)
{
    // The ring is a pixel wider than the edge: the text stays where it was.
    field->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 8px; padding: %3px; }"
                       "QPlainTextEdit:focus { border: 2px solid %4; padding: %5px; }")
            .arg(roleColor(fill).name(QColor::HexArgb), boundaryColor(QGuiApplication::palette()).name())
            .arg(padding)
            .arg(focusRingColor().name())
            .arg(std::max(0, padding - 1)));
}

QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    // The line is the widget's own background, painted in its Window colour; a frame would be
    // drawn by the desktop style instead.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, roleColor(ColorRole::separator, palette));
    line->setPalette(palette);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

// The label's text is copied, so call this after the text is set, and again if it changes.
void labelField(QLabel* label, QWidget* field)
{
    label->setBuddy(field);
    // The buddy alone names a field only beside its label in the same
    // parent; the name itself holds wherever the two sit.
    field->setAccessibleName(label->text());
}

// The field's clear button must be switched on before this call: its action is looked up by the
// toolkit's internal name, and the last step is skipped when it is not there.
void markSearchField(QLineEdit* field, const QString& name)
{
    field->setAccessibleName(name);
    QAction* glass = field->addAction(shippedIcon(QStringLiteral("magnifyingglass"), ColorRole::secondary),
                                      QLineEdit::LeadingPosition);
    for (QObject* shown : glass->associatedObjects())
        if (auto* icon = qobject_cast<QWidget*>(shown)) icon->setAccessibleName(name);
    // The toolkit's clear button, shown while there is text, says what it does.
    if (QAction* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
        clear->setText(uiText("search_clear"));
        for (QObject* shown : clear->associatedObjects())
            if (auto* button = qobject_cast<QWidget*>(shown)) button->setAccessibleName(uiText("search_clear"));
    }
}

QLabel* makePlaceholder(const char* key, QWidget* parent)
{
    QLabel* label = makeTextLabel(key, TextStyle::title, ColorRole::tertiary, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Takes the free space of its layout both ways, so the centred text stands in the middle of
    // the page.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return label;
}

namespace {
// An arrow key on a lone button would move the focus as Tab does (off the
// end of a page into the sidebar, whose next arrow changes the page): arrows
// belong to lists and groups, and do nothing here.
class ArrowsStay : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only presses are stopped; returning true ends the event before the button sees it. Other
        // keys, Space and Tab among them, pass through.
        if (event->type() != QEvent::KeyPress) return false;
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right: return true;
        default: return false;
        }
    }
};
}  // namespace

QPushButton* makeButton(const char* key, const QString& icon, ButtonStyle style, const QString& objectName,
                        QWidget* parent, bool small)
{
    auto* button = new QPushButton(uiText(key), parent);
    // The filter holds no state, so one object serves all the buttons made here.
    static ArrowsStay arrowsStay;
    button->installEventFilter(&arrowsStay);
    button->setObjectName(objectName);
    button->setFont(textFont(small ? TextStyle::callout : TextStyle::body));
    button->setCursor(Qt::PointingHandCursor);
    // Left empty, the icon is made without a role of its own; only the destructive style gives it
    // one.
    std::optional<ColorRole> tint;
    switch (style) {
    case ButtonStyle::bordered: break;
    case ButtonStyle::plain: button->setFlat(true); break;
    case ButtonStyle::destructive:
        tint = ColorRole::red;
        setTextColorRole(button, ColorRole::red);
        break;
    case ButtonStyle::prominent: {
        const QColor accent = roleColor(ColorRole::accent);
        const QColor text = QGuiApplication::palette().color(QPalette::HighlightedText);
        // Nine values fill %1 to %9 in order. The focus border is a pixel wider and its padding a
        // pixel smaller, so the title does not move: for a small button 1 + 3 and 1 + 10 become 2
        // + 2 and 2 + 9. The two roles of the disabled look are written with alpha, as they may be
        // translucent.
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 5px; padding: %4; }"
                "QPushButton:hover { background: %5; }"
                "QPushButton:pressed { background: %3; }"
                "QPushButton:focus { border: 2px solid %8; padding: %9; }"
                "QPushButton:disabled { background: %6; color: %7; border-color: %6; }")
                .arg(accent.name(), text.name(), accent.darker(120).name(),
                     small ? QStringLiteral("3px 10px") : QStringLiteral("5px 14px"), accent.lighter(108).name(),
                     roleColor(ColorRole::separator).name(QColor::HexArgb),
                     roleColor(ColorRole::tertiary).name(QColor::HexArgb), focusRingColor().name(QColor::HexArgb),
                     small ? QStringLiteral("2px 9px") : QStringLiteral("4px 13px")));
        break;
    }
    }
    if (!icon.isEmpty()) {
        if (style == ButtonStyle::prominent) {
            // Icon in the button's text colour on the accent fill.
            QPixmap pm = shippedIcon(icon).pixmap(QSize(16, 16));
            QImage image = pm.toImage();
            QPainter p(&image);
            // SourceIn keeps the icon's transparency and replaces its colour, so the fill below
            // colours the symbol and not the square around it.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), QGuiApplication::palette().color(QPalette::HighlightedText));
            // Painting has to end before the image is turned into a pixmap.
            p.end();
            button->setIcon(QIcon(QPixmap::fromImage(image)));
        } else {
            button->setIcon(shippedIcon(icon, tint));
        }
        button->setIconSize(small ? QSize(14, 14) : QSize(16, 16));
    }
    // Comes last, because the measuring copy takes over the font, icon and icon size set above. A
    // button without a title keeps its own width.
    if (style == ButtonStyle::prominent && !button->text().isEmpty()) {
        // The accent fill draws no wider than the desktop's own button with the
        // same title, so that one action ("Set Up") has one size on every page.
        QPushButton plain(button->text());
        plain.setFont(button->font());
        plain.setIcon(button->icon());
        plain.setIconSize(button->iconSize());
        button->setMinimumWidth(plain.sizeHint().width());
    }
    return button;
}

// Hints of 28, 32 and 30 make all three 32 high. Call it once texts, fonts and style sheets are
// set: a fixed height does not follow later changes.
void giveOneHeight(const QList<QPushButton*>& buttons)
{
    int height = 0;
    for (const QPushButton* button : buttons) height = std::max(height, button->sizeHint().height());
    for (QPushButton* button : buttons) button->setFixedHeight(height);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    // The format comes before the text, so that data is not taken for markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    // As wide as its text where there is room, down to nothing where there is not.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

namespace {
// Each break becomes one space, so the length stays the same and "a\r\nb" gets two spaces.
QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}
}  // namespace

// Measures the full text, not the shorter ones, and a single line even when more are allowed;
// heightForWidth answers for the rest. Text 100 wide with margins of 4 on both sides asks for 109,
// one pixel of it slack for the rounding of text widths.
QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(oneLine(text())) + m.left() + m.right() + 1,
            metrics.height() + m.top() + m.bottom()};
}

// A width of 0 lets the layout squeeze the label as far as it must; the height of a line is kept.
QSize ElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

bool ElidedLabel::hasHeightForWidth() const { return m_maxLines > 1; }

// The last line needs no spacing below it: three lines with a spacing of 18 and a height of 16
// take 2 * 18 + 16 = 52, plus the margins. shownLines gives at least one line, so the count is not
// negative.
int ElidedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int lines = int(shownLines(width - m.left() - m.right()).size());
    return QFontMetrics(font()).lineSpacing() * (lines - 1) + QFontMetrics(font()).height() + m.top() + m.bottom();
}

// The one source of what is visible, used for height, painting and shownText. Several lines wrap
// the full text and pass over the shorter ones.
QStringList ElidedLabel::shownLines(int width) const
{
    if (m_maxLines > 1)
        return wrapToLines(oneLine(text()), font(), std::max(1, width), m_maxLines, nullptr, m_elideMode);
    QString candidate = oneLine(text());
    // Shorter texts are tried in the order given, so they should run from long to short. With
    // widths of 120, 80 and 40, a room of 90 shows the second; a room of 30 ends at the third,
    // which is then elided.
    for (const QString& shorter : m_shorter) {
        if (QFontMetrics(font()).horizontalAdvance(candidate) <= width) break;
        candidate = oneLine(shorter);
    }
    return {QFontMetrics(font()).elidedText(candidate, m_elideMode, width)};
}

QString ElidedLabel::shownText() const { return shownLines(contentsRect().width()).join(QLatin1Char('\n')); }

// Values below 1 count as 1. The size policy has to change along with hasHeightForWidth, as
// layouts consult the policy too.
void ElidedLabel::setMaximumLines(int lines)
{
    m_maxLines = std::max(1, lines);
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(m_maxLines > 1 ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    // Needed on its own: going from 2 to 3 lines leaves the policy equal, and setting an equal
    // policy tells the layout nothing.
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

void ElidedLabel::setShorterTexts(const QStringList& texts)
{
    m_shorter = texts;
    // A repaint is enough, as the size hint depends on the full text only.
    update();
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QStringList lines = shownLines(contentsRect().width());
    // One line honours the whole alignment, vertical part included.
    if (lines.size() == 1) {
        p.drawText(contentsRect(), int(alignment() | Qt::TextSingleLine), lines.first());
        return;
    }
    QRect line = contentsRect();
    line.setHeight(fontMetrics().height());
    // Several lines are stacked from the top, stepping by the same spacing heightForWidth counts;
    // only the horizontal alignment applies.
    for (const QString& text : lines) {
        p.drawText(line, int((alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine), text);
        line.translate(0, fontMetrics().lineSpacing());
    }
}

QLabel* makeElidedLabel(const QString& text, TextStyle style, ColorRole color, QWidget* parent)
{
    auto* label = new ElidedLabel(text, parent);
    setTextStyle(label, style);
    if (color != ColorRole::primary) setTextColorRole(label, color);
    return label;
}

// With fitContent the view is as tall as its text and leaves scrolling to whatever surrounds it;
// without it the view scrolls by itself.
DataTextView::DataTextView(const QString& text, bool fitContent, QWidget* parent)
    : QTextEdit(parent), m_fitContent(fitContent)
{
    setAcceptRichText(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(textFont(TextStyle::body));
    setFrameShape(QFrame::NoFrame);
    setPlainText(text);
    if (m_fitContent) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Text set later changes the document's size without a resize of the view, so the height
        // follows this signal as well as resizeEvent.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitHeight(); });
    } else {
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

QSize DataTextView::sizeHint() const
{
    if (!m_fitContent) return QTextEdit::sizeHint();
    return {QTextEdit::sizeHint().width(), int(document()->size().height()) + frameWidth() * 2};
}

QSize DataTextView::minimumSizeHint() const
{
    if (!m_fitContent) return QTextEdit::minimumSizeHint();
    return {60, sizeHint().height()};
}

void DataTextView::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    if (m_fitContent) fitHeight();
}

void DataTextView::fitHeight()
{
    document()->setTextWidth(viewport()->width());
    const int height = int(std::ceil(document()->size().height())) + frameWidth() * 2;
    // Setting the height resizes the view, which calls this again; the comparison ends that round
    // once the height has settled.
    if (height != this->height()) setFixedHeight(height);
}

namespace {
// Return, Enter and Space choose the current row, and the current row is cleared while the list
// lacks the focus. The choosable function is also asked about invalid indexes, when there is no
// current row or none was left, and must answer false for them.
class ChooseOnKeys : public QObject {
public:
    ChooseOnKeys(QAbstractItemView* view, std::function<bool(const QModelIndex&)> choosable,
                 std::function<void(const QModelIndex&)> choose)
        : QObject(view), m_view(view), m_choosable(std::move(choosable)), m_choose(std::move(choose))
    {
        view->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut) {
            // The current row is where the keyboard is, which screen readers
            // announce as focused: it is only set while the list has the focus.
            if (m_view->currentIndex().isValid()) m_left = m_view->currentIndex();
            // NoUpdate moves the current row without touching the selection, so the chosen row
            // stays chosen.
            m_view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
            return false;
        }
        if (event->type() == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Back on the chosen row, else on the row the keyboard left (a
            // click chooses its own row), where the list stands.
            const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
            const QModelIndex back =
                !selected.isEmpty() && m_choosable(selected.first()) ? selected.first() : QModelIndex(m_left);
            // Runs before the view's own focus handling, being a filter, so the view finds a
            // current row already set. A mouse click is left out, as it sets its own.
            if (reason != Qt::MouseFocusReason && !m_view->currentIndex().isValid() && m_choosable(back)) {
                const bool scrolls = m_view->hasAutoScroll();
                // The view scrolls to a new current row by itself; switched off for this step, the
                // list stays where the user left it.
                m_view->setAutoScroll(false);
                m_view->selectionModel()->setCurrentIndex(back, QItemSelectionModel::NoUpdate);
                m_view->setAutoScroll(scrolls);
            }
            // When nothing could be restored, focus by Tab or from code starts on the first row
            // that can be chosen. Unlike the step above, the view's setCurrentIndex also selects
            // the row, as its selection mode allows.
            if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::OtherFocusReason)
                && !m_choosable(m_view->currentIndex()))
                m_view->setCurrentIndex(firstChoosable());
            return false;
        }
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries the keypad modifier and has to count; combinations with
        // Ctrl, Shift or Alt go on to the view.
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Space) return false;
        const QModelIndex current = m_view->currentIndex();
        if (!m_choosable(current)) return false;
        m_choose(current);
        return true;
    }

private:
    QModelIndex firstChoosable() const
    {
        const QAbstractItemModel* model = m_view->model();
        for (int row = 0; model && row < model->rowCount(m_view->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, m_view->rootIndex());
            if (m_choosable(index)) return index;
        }
        return {};
    }

    QAbstractItemView* m_view;
    std::function<bool(const QModelIndex&)> m_choosable;
    std::function<void(const QModelIndex&)> m_choose;
    // Persistent, so it follows the row when others are inserted above it and turns invalid when
    // the row is removed.
    QPersistentModelIndex m_left;  // the current row when the focus last left
};
}  // namespace

void chooseOnKeys(QAbstractItemView* view, std::function<bool(const QModelIndex&)> choosable,
                  std::function<void(const QModelIndex&)> choose)
{
    // Not lost: the view is its parent and deletes it.
    new ChooseOnKeys(view, std::move(choosable), std::move(choose));
}

// Breaks the text to the width and returns between one and maxLines lines, the last one elided if
// it has to hold more than fits. If five lines come out and two are allowed, the first is kept as
// broken, and the second runs from its start to the end of the text before it is shortened.
QStringList wrapToLines(const QString& text, const QFont& font, int width, int maxLines, bool* leftOver,
                        Qt::TextElideMode lastLine)
{
    maxLines = std::max(maxLines, 1);
    QString laidOut = text;
    // The layout breaks at a line separator but not at a plain newline. One character replaces
    // one, so positions in both strings agree.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts << line.textStart();
    }
    layout.endLayout();
    if (leftOver) *leftOver = starts.size() > maxLines;
    // Keep the lines as the layout broke them; the last kept one takes the
    // rest of the text.
    const auto lineText = [&](qsizetype from, qsizetype to) {
        QString part = laidOut.mid(from, to - from);
        // A hard break inside the last line, which holds all the rest, turns into a space.
        part.replace(QChar::LineSeparator, QLatin1Char(' '));
        return part.trimmed();
    };
    const int kept = int(std::min<qsizetype>(starts.size(), maxLines));
    QStringList lines;
    for (int i = 0; i < kept - 1; ++i) lines << lineText(starts[i], starts[i + 1]);
    if (kept > 0) lines << QFontMetrics(font).elidedText(lineText(starts[kept - 1], laidOut.size()), lastLine, width);
    // Callers can count on one line at least, even for empty text.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

QString elideToLines(const QString& text, const QFont& font, int width, int maxLines)
{
    bool leftOver = false;
    const QStringList lines = wrapToLines(text, font, width, maxLines, &leftOver);
    // Text that fits comes back untouched, its own newlines included; only shortened text carries
    // the breaks found here.
    return leftOver ? lines.join(QLatin1Char('\n')) : text;
}

namespace {
class IconOnlyBelow : public QObject {
public:
    IconOnlyBelow(QWidget* host, int width, const QList<QPushButton*>& buttons) : QObject(host), m_width(width)
    {
        // The titles are remembered now and put back on later resizes, so they must be set before
        // this is made; one set afterwards is overwritten.
        for (QPushButton* button : buttons) m_buttons.append({button, button->text()});
        host->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Resize) return false;
        // The event arrives after the host has its new size. With a limit of 400, 399 shows icons
        // alone and 400 shows the titles.
        const bool narrow = static_cast<QWidget*>(watched)->width() < m_width;
        for (const auto& [button, text] : std::as_const(m_buttons)) {
            // A button may be deleted before its host; its pointer is then null.
            if (!button) continue;
            button->setText(narrow ? QString() : text);
            button->setToolTip(narrow ? text : QString());
            // Set in both states, so a button without visible text still has a name for a screen
            // reader.
            button->setAccessibleName(text);
        }
        return false;
    }

private:
    int m_width;
    QList<QPair<QPointer<QPushButton>, QString>> m_buttons;
};
}  // namespace

void iconOnlyBelow(QWidget* host, int width, const QList<QPushButton*>& buttons)
{
    new IconOnlyBelow(host, width, buttons);
}

void copyPlainText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of the data. It holds plain text alone, so no formatting goes
    // along into the target.
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

namespace {
// The ring over a scrolling area's edge while it holds the focus; it takes no
// mouse input and covers nothing but the edge.
class ScrollFocusRing : public QWidget {
public:
    explicit ScrollFocusRing(QAbstractScrollArea* area) : QWidget(area), m_area(area)
    {
        setObjectName(QStringLiteral("scrollFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // Hidden explicitly, since a child is otherwise shown together with its parent.
        hide();
        area->setFocusPolicy(Qt::StrongFocus);
        area->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            setGeometry(m_area->rect());
            // The focus has already moved when either event arrives, so this one line both shows
            // and hides the ring.
            setVisible(m_area->hasFocus());
            // Lifts the ring above the viewport and the scroll bars, which are children of the
            // area too.
            raise();
            break;
        case QEvent::Resize: setGeometry(m_area->rect()); break;
        case QEvent::KeyPress: {
            // The scroll area itself leaves Home and End to its bars.
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Keys that a control inside leaves unused travel up to the area; without the focus
            // check, Home in such a control could scroll the page.
            if (m_area->hasFocus() && (key == Qt::Key_Home || key == Qt::Key_End)) {
                QScrollBar* bar = m_area->verticalScrollBar();
                bar->setValue(key == Qt::Key_Home ? bar->minimum() : bar->maximum());
                return true;
            }
            break;
        }
        default: break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(focusRingColor(), 2));
        p.setBrush(Qt::NoBrush);
        // A pen of 2 is centred on its path, so moving the path in by 1 puts the stroke from 0 to
        // 2 and nothing is clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }

private:
    QAbstractScrollArea* m_area;
};
}  // namespace

void keyboardScrolling(QAbstractScrollArea* area, const QString& name)
{
    area->setAccessibleName(name);
    new ScrollFocusRing(area);
}

void scrollsWithItsControls(QScrollArea* area, const QString& name)
{
    area->setAccessibleName(name);
    // The area is no stop for Tab itself; the focus goes straight to its controls.
    area->setFocusPolicy(Qt::NoFocus);
    // The keys may bring the focus in from outside (Tab from the sidebar),
    // which the area's own Tab handling does not see: it follows the focus to
    // any of its controls. A click is on what the user sees already.
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        // The focus can go to nothing, or to a widget elsewhere in the program, as this signal
        // covers the whole application. Naming the area as the receiver ends the connection when
        // the area is deleted.
        if (!now || !area->widget() || !area->widget()->isAncestorOf(now)) return;
        if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
        area->ensureWidgetVisible(now);
    });
}

}  // namespace quilo::ui
