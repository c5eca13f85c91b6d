/*
 * Builds the card for a hint, a list of corrections or a running correction, shows it in one popup
 * window and takes the keyboard for it. A hint or a picker goes through open, which closes what
 * was shown, puts in the new card, shows the window and then tries the keyboard grab; the loading
 * card only replaces the card of a window already open. The arrow keys move m_selectedIndex, and
 * each change rebuilds the list from m_corrections. Choices and dismissals leave through the
 * callbacks onCorrectionSelected and onDismiss. The accessibility classes read the same rows, so a
 * screen reader follows the highlight.
 */
#include "desktop/ui/panels/CorrectionPanel.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/panels/FloatingWindow.h"
#include "desktop/ui/panels/PanelStyle.h"
#include "platform/PlatformFactory.h"
#include "platform/window/WindowSystem.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace quilo::ui {

namespace {

// Fifteen tries with 20 ms between them make 14 waits, so takeKeyboard goes on for about 280 ms
// before it falls back to taking the focus.
constexpr int kGrabAttempts = 15;
constexpr auto kGrabRetry = std::chrono::milliseconds(20);
constexpr auto kFocusReturnWait = std::chrono::milliseconds(500);
// pickerHeight in the header repeats these three numbers as 40, 56 and 500, so they have to change
// together. Three corrections give a card of 3 * 40 + 56 = 176 and a window of 256; twelve would
// give 536, which is cut to 500, for a window of 580.
constexpr int kRowHeight = 40;
constexpr int kPickerChrome = 56;  // title line, divider and bottom padding
constexpr int kMaxPickerCard = 500;
// The title of the cards, shown as it is, and the window's name for screen readers.
const QString kProductName = QStringLiteral("Quilo");

// The card's close control: reached by Tab, pressed by Space or Return. The
// arrows go on to the window (the picker's highlight).
class CloseControl : public QAbstractButton {
public:
    explicit CloseControl(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("correctionPanel.close"));
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        // A mouse click does not move the focus here, so the window keeps the keyboard for the
        // list.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(uiText("cancel"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panelstyle::primary(palette(), 0.06));
        painter.drawEllipse(QRectF(rect()));
        QColor tertiary = panelstyle::secondary(palette());
        tertiary.setAlphaF(tertiary.alphaF() * 0.7f);
        // The symbol is 9 wide in a circle of 20, so (20 - 9) / 2 = 5.5 centres it.
        painter.drawPixmap(QPointF(5.5, 5.5),
                           panelstyle::symbol(QStringLiteral("xmark"), 9, tertiary, devicePixelRatioF()));
        if (hasFocus()) {
            painter.setPen(QPen(focusRingColor(), 1.5));
            painter.setBrush(Qt::NoBrush);
            // The pen is centred on the outline, so moving it in by half its width of 1.5 keeps
            // the ring inside the widget.
            painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: click(); return;
        // QAbstractButton would use the arrows to move the focus between controls. Ignoring the
        // event passes it up through the parents to CorrectionPanel::keyPressEvent instead.
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right: event->ignore(); return;
        default: QAbstractButton::keyPressEvent(event);
        }
    }
};

QWidget* titleLine(QWidget* parent, const std::function<void()>& onClose)
{
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(14, 10, 14, 6);
    // The product name, shown as it is.
    auto* name = new QLabel(kProductName, line);
    name->setTextFormat(Qt::PlainText);
    name->setFont(panelstyle::font(13, QFont::DemiBold));
    QPalette pal = name->palette();
    pal.setColor(QPalette::WindowText, panelstyle::secondary(parent->palette()));
    name->setPalette(pal);
    row->addWidget(name);
    row->addStretch();
    auto* close = new CloseControl(line);
    // With the line as context, the connection ends with the card that holds it.
    QObject::connect(close, &QAbstractButton::clicked, line, onClose);
    row->addWidget(close);
    return line;
}

// The rule is a frame one pixel high filled with its palette's window colour. The cards' columns
// have no spacing, so `bottom` is the whole gap below it.
QWidget* divider(QWidget* parent, int bottom)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 0, 10, bottom);
    auto* line = new QFrame(box);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, panelstyle::primary(parent->palette(), 0.12));
    line->setPalette(pal);
    layout->addWidget(line);
    return box;
}

// The picker's list of corrections, whose rows are its direct children.
class PickerList : public QWidget {
public:
    PickerList() { setObjectName(QStringLiteral("correctionPanel.rows")); }
};

// One correction in the list; the whole row takes the click.
class PickerRow : public QWidget {
public:
    PickerRow(const QString& name, bool selected, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), m_name(name), m_selected(selected), m_onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("correctionPanel.row"));
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        // 6 is the inset of the highlight drawn in paintEvent, and 14 the space between its edge
        // and the text.
        layout->setContentsMargins(6 + 14, 8, 6 + 14, 8);
        auto* label = new QLabel(name, this);
        label->setObjectName(QStringLiteral("correctionPanel.rowName"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(panelstyle::font(13, QFont::Medium));
        layout->addWidget(label, 1);
        // A minimum, so a name that wraps can make its row taller, although buildPicker still
        // counts kRowHeight for each correction when it sizes the list.
        setMinimumHeight(kRowHeight);
    }
    QString name() const { return m_name; }
    bool isSelected() const { return m_selected; }
    void choose()
    {
        if (m_onClick) m_onClick();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_selected) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor accent = panelstyle::accent(palette());
        accent.setAlphaF(0.10f);
        painter.setBrush(accent);
        painter.drawRoundedRect(QRectF(rect()).adjusted(6, 0, -6, 0), 8, 8);
    }
    // The choice is made on the press, not the release, and leaves the highlight where it is: the
    // clicked row brings its own correction with it.
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        choose();
    }

private:
    QString m_name;
    bool m_selected;
    std::function<void()> m_onClick;
};

// buildPicker adds one row per correction, in order and with nothing else beside them, so an index
// here is also an index into m_corrections. A null list gives no rows.
QList<PickerRow*> rowsOf(const QWidget* list)
{
    return list ? list->findChildren<PickerRow*>(QString(), Qt::FindDirectChildrenOnly) : QList<PickerRow*>();
}

// Whether the picker whose row is `row` has the keyboard: the highlighted row
// is then where the keyboard is.
bool pickerHasKeyboard(const QWidget* row) { return row->isVisible() && row->window()->hasFocus(); }

// The picker as a screen reader browses it: a window named after the product,
// holding a list of the corrections whose highlighted row has the focus.
class PanelElement : public QAccessibleWidget {
public:
    explicit PanelElement(CorrectionPanel* panel) : QAccessibleWidget(panel, QAccessible::Window) {}

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        // With the list shown, its row says it has the focus, not the window around it.
        if (panel()->content() == CorrectionPanel::Content::picker) st.focused = false;
        return st;
    }
    QAccessibleInterface* focusChild() const override
    {
        for (PickerRow* row : panel()->findChildren<PickerRow*>())
            if (row->isSelected() && pickerHasKeyboard(row)) return QAccessible::queryAccessibleInterface(row);
        return QAccessibleWidget::focusChild();
    }

private:
    CorrectionPanel* panel() const { return static_cast<CorrectionPanel*>(widget()); }
};

class PickerListElement : public QAccessibleWidget {
public:
    explicit PickerListElement(QWidget* list) : QAccessibleWidget(list, QAccessible::List, uiText("corrections")) {}

    int childCount() const override { return int(rowsOf(widget()).size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<PickerRow*> rows = rowsOf(widget());
        return index >= 0 && index < rows.size() ? QAccessible::queryAccessibleInterface(rows.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // An element that is not a row casts to null, which the list does not contain, so it gets
        // -1 like a null child.
        return child ? int(rowsOf(widget()).indexOf(dynamic_cast<PickerRow*>(child->object()))) : -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        for (PickerRow* row : rowsOf(widget()))
            if (row->isSelected() && pickerHasKeyboard(row)) return QAccessible::queryAccessibleInterface(row);
        return nullptr;
    }
};

// A correction of the list: its name, chosen by Press as by a click; the
// highlighted one is selected and, while the picker has the keyboard, focused.
class PickerRowElement : public QAccessibleWidget {
public:
    explicit PickerRowElement(PickerRow* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? row()->name() : QAccessibleWidget::text(t);
    }
    // One element: the label inside says nothing more than the row's name.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.selectable = true;
        st.selected = row()->isSelected();
        st.focusable = true;
        // The rows take no Qt focus of their own; the window keeps it and moves the highlight. The
        // focus reported here is therefore worked out from the highlight, not read from the
        // widget.
        st.focused = row()->isSelected() && pickerHasKeyboard(row());
        return st;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction()) row()->choose();
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        return action == pressAction() ? QStringList{QStringLiteral("Return")} : QStringList{};
    }

private:
    PickerRow* row() const { return static_cast<PickerRow*>(widget()); }
};

// PickerRow and PickerList have no Q_OBJECT, so only dynamic_cast can tell them from other
// widgets. Returning null leaves an object to Qt's other factories.
QAccessibleInterface* pickerElement(const QString&, QObject* object)
{
    if (auto* panel = qobject_cast<CorrectionPanel*>(object)) return new PanelElement(panel);
    if (auto* row = dynamic_cast<PickerRow*>(object)) return new PickerRowElement(row);
    if (auto* list = dynamic_cast<PickerList*>(object)) return new PickerListElement(list);
    return nullptr;
}

void describePickerToScreenReaders()
{
    // Each panel's constructor calls this, but the factory is for the whole process and is set up
    // once, on the main thread.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&pickerElement);
    // The picker is a popup: the program's root lists it while it is shown.
    listPopupsInAccessibilityTree();
}

}  // namespace

CorrectionPanel::CorrectionPanel(QWidget* parent) : CorrectionPanel(platform::PlatformFactory::windowSystem(), parent)
{}

CorrectionPanel::CorrectionPanel(platform::WindowSystem& windows, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_windows(windows)
{
    describePickerToScreenReaders();
    setObjectName(QStringLiteral("correctionPanel"));
    setAccessibleName(kProductName);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Clicks outside reach the application under them only as a dismissal.
    setAttribute(Qt::WA_NoMouseReplay);
    setFocusPolicy(Qt::StrongFocus);
    // Settled once, before the native window exists, because Qt needs the translucent attribute by
    // then. setCard and paintEvent both rely on the answer: with a compositor the card gets a
    // shadow, without one the window is masked to the card.
    m_translucent = GlassBackground::compositorRunning(m_windows);
    if (m_translucent) setAttribute(Qt::WA_TranslucentBackground);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setAlignment(Qt::AlignCenter);
    setFixedWidth(kWidth);
}

CorrectionPanel::~CorrectionPanel()
{
    // Destroying the panel is not the user's dismissal, so the callback is dropped first. The
    // dismiss that follows gives back a grab that is still held.
    onDismiss = nullptr;
    dismiss();
}

QRect CorrectionPanel::cardRect() const
{
    // An empty rectangle contains no point, so without a card a press anywhere counts as outside
    // it.
    if (!m_card) return {};
    return m_card->geometry();
}

// Swaps the content without hiding the window, so the keyboard grab stays. The caller sets
// m_content first, since the focus policy below depends on it, and the card arrives already built
// with this panel as its parent.
void CorrectionPanel::setCard(QWidget* card, int height)
{
    if (m_card) {
        m_layout->removeWidget(m_card);
        m_card->hide();
        // Out of the window at once (screen readers browse it), deleted once
        // the row that may have been clicked has returned.
        m_card->setParent(nullptr);
        m_card->deleteLater();
    }
    m_card = card;
    // The picker's list is a stop of the Tab chain (the window holds its
    // keyboard); a card without one has only its controls to stop at.
    setFocusPolicy(m_content == Content::picker ? Qt::StrongFocus : Qt::ClickFocus);
    m_card->setFixedWidth(kCardWidth);
    m_layout->addWidget(m_card, 0, Qt::AlignCenter);
    setFixedHeight(height);
    // Lays the card out now instead of in a later event, because the mask below is cut from its
    // geometry.
    m_layout->activate();
    m_card->show();
    // Override-redirect windows are not kept above by the window manager.
    raise();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window across the screen and lifts it by kRaise. On an available area of
        // 1920 by 1080 at the origin the centre is (959, 539), so a window 256 high goes to x =
        // 959 - 230 = 729 and y = 539 - 128 - 100 = 311.
        move(area.center().x() - kWidth / 2, area.center().y() - height / 2 - kRaise);
    }
    if (!m_translucent) {
        // Without a compositor the window cannot be see-through: cut it to the card.
        QPainterPath path = m_glass.shape(QRectF(m_card->geometry()));
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    update();
}

void CorrectionPanel::open(Content content, QWidget* card, int height)
{
    // Starts from a closed state: this releases an earlier grab and resets m_content, which is why
    // m_content is set only after it. The new card was built before this call, as an argument, so
    // dismiss must not touch m_scroll or m_corrections.
    dismiss();
    ++m_openCount;
    m_content = content;
    markFloatingPanelWindow(this, kWindowClass, m_windows);
    setCard(card, height);
    m_visible = true;
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    // Comes after show, because without a window handle takeKeyboard returns at once and does not
    // try again.
    takeKeyboard(0);
    announceActive();
    announceSelection();
    // A hint has nothing to pick: the keyboard starts on its one control,
    // while the hint itself is read out as it appears.
    if (content == Content::hint)
        if (auto* close = m_card->findChild<CloseControl*>()) close->setFocus(Qt::OtherFocusReason);
}

void CorrectionPanel::announceActive()
{
    // A screen reader follows the window that has the keyboard: this one, while shown.
    QAccessible::State active;
    // The event says which state changed, not its new value, so open and dismiss can both send
    // this one; a reader then asks for the current state.
    active.active = true;
    QAccessibleStateChangeEvent event(this, active);
    QAccessible::updateAccessibility(&event);
}

void CorrectionPanel::announceSelection()
{
    if (m_content != Content::picker || !m_scroll) return;
    const QList<PickerRow*> rows = rowsOf(m_scroll->widget());
    // With no corrections m_selectedIndex is still 0, and this check keeps it from reaching into
    // an empty list.
    if (m_selectedIndex < 0 || m_selectedIndex >= rows.size()) return;
    QAccessibleEvent focus(rows.at(m_selectedIndex), QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

// Tries the grab once and books the next try with a timer, so the event loop keeps running in
// between. It ends with m_grabbed set, with m_tookFocus set, or with neither if the panel was
// closed or the focused window could not be read.
void CorrectionPanel::takeKeyboard(int attempt)
{
    if (!m_visible || !windowHandle()) return;
    // The grab fails until the server has mapped the window: try again briefly.
    if (m_windows.grabKeyboard(windowHandle())) {
        m_grabbed = true;
        return;
    }
    if (attempt + 1 < kGrabAttempts) {
        // open and dismiss both raise m_openCount, so a retry booked for an earlier showing finds
        // another number and stops. m_visible alone would not tell a closed panel from one opened
        // again.
        const quint64 opened = m_openCount;
        QTimer::singleShot(kGrabRetry, this, [this, attempt, opened] {
            if (opened == m_openCount) takeKeyboard(attempt + 1);
        });
        return;
    }
    // Another client holds the keyboard: take the focus instead and give it
    // back before anything is pasted.
    log(LogCategory::corrections).error("CorrectionPanel: could not grab the keyboard; taking the focus instead");
    if (const std::optional<WId> focus = m_windows.focusedWindow()) {
        // Remembered before the focus moves, as keyboardReturned has to give it back to this
        // window.
        m_previousFocus = *focus;
        m_windows.focusWindow(winId());
        m_tookFocus = true;
    }
}

// Has something to do only after the focus fallback; a grab is released in dismiss and never moved
// the focus. It asks for the old focus, then checks every 10 ms until that window has it, the
// focus cannot be read, or 500 ms have passed.
QCoro::Task<void> CorrectionPanel::keyboardReturned()
{
    if (!m_tookFocus) co_return;
    // Cleared before the first wait, so a second call meanwhile returns at once.
    m_tookFocus = false;
    if (!m_previousFocus) co_return;
    // Copied, because a new showing during the waits may overwrite the member.
    const WId previous = m_previousFocus;
    m_windows.focusWindow(previous);
    // The panel may be destroyed while the coroutine sleeps, so this is checked after each wait
    // before m_windows is used again.
    QPointer<CorrectionPanel> self(this);
    QDeadlineTimer deadline(kFocusReturnWait);
    while (!deadline.hasExpired()) {
        const std::optional<WId> focus = m_windows.focusedWindow();
        if (!focus) co_return;
        if (*focus == previous) co_return;
        co_await sleepFor(std::chrono::milliseconds(10));
        if (!self) co_return;
    }
    log(LogCategory::corrections).error("CorrectionPanel: the previous window did not take the focus back in time");
}

void CorrectionPanel::showHint(const QString& text) { open(Content::hint, buildHint(text), kHintHeight); }

void CorrectionPanel::showPicker(const QList<Correction>& corrections)
{
    // Both members are set before buildPicker runs, since it makes its rows from them and marks
    // the first as selected.
    m_corrections = corrections;
    m_selectedIndex = 0;
    open(Content::picker, buildPicker(), pickerHeight(int(corrections.size())));
}

// Does not go through open: the window, its grab and any grab retry still booked carry on, because
// m_openCount stays the same. If the user has already closed the panel, nothing is shown.
void CorrectionPanel::showLoading()
{
    if (!m_visible) return;
    m_content = Content::loading;
    setCard(buildLoading(), kLoadingHeight);
}

void CorrectionPanel::refreshPicker()
{
    if (!m_visible || m_content != Content::picker) return;
    // Read before buildPicker, which points m_scroll at a new area that starts at the top.
    const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    // The number of corrections has not changed, so the window keeps its height.
    setCard(buildPicker(), height());
    if (m_scroll) {
        m_scroll->verticalScrollBar()->setValue(scrolled);
        // The keyboard never picks a row nobody sees.
        const QList<PickerRow*> rows = rowsOf(m_scroll->widget());
        if (m_selectedIndex >= 0 && m_selectedIndex < rows.size())
            m_scroll->ensureWidgetVisible(rows[m_selectedIndex], 0, 0);
    }
    announceSelection();
}

void CorrectionPanel::dismiss()
{
    // Asks the widget itself, as the panel's own isVisible returns m_visible. The two differ when
    // Qt has already closed the popup: there is then nothing to hide, but the grab still has to be
    // released.
    const bool wasShown = QWidget::isVisible();
    m_visible = false;
    m_content = Content::none;
    ++m_openCount;
    if (m_grabbed && windowHandle()) m_windows.releaseKeyboard(windowHandle());
    m_grabbed = false;
    if (wasShown) {
        // hide runs hideEvent before it returns, and this flag marks that hide as the panel's own,
        // not a click outside.
        m_closingByUs = true;
        hide();
        m_closingByUs = false;
        announceActive();
    }
}

// The path for Escape, the close and cancel controls and clicks outside. onDismiss runs while the
// panel still counts as visible; if the callback calls dismiss itself, the second call finds the
// window hidden and changes nothing the user sees.
void CorrectionPanel::userDismiss()
{
    if (!m_visible) return;
    if (onDismiss) onDismiss();
    dismiss();
}

void CorrectionPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Qt closes a popup by itself on a click outside it: that is the user's dismissal.
    if (!m_closingByUs && m_visible) QTimer::singleShot(0, this, [this] { userDismiss(); });
}

void CorrectionPanel::mousePressEvent(QMouseEvent* event)
{
    // The window is 460 wide and the card 380, so 40 pixels on either side belong to the window
    // but look like empty space. A press there closes the panel as one outside the window does.
    if (!cardRect().contains(event->position().toPoint())) {
        userDismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CorrectionPanel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape: userDismiss(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Choosing does not close the panel here; what follows is up to the callback. In a hint or
        // the loading card, Return is taken and does nothing.
        if (m_content == Content::picker && m_selectedIndex >= 0 && m_selectedIndex < m_corrections.size()
            && onCorrectionSelected)
            onCorrectionSelected(m_corrections.at(m_selectedIndex));
        return;
    case Qt::Key_Down: moveHighlight(1); return;
    case Qt::Key_Up: moveHighlight(-1); return;
    default: event->ignore();
    }
}

void CorrectionPanel::moveHighlight(int by)
{
    if (m_content != Content::picker) return;
    // From the close control too: the arrows go back to the list.
    const bool back = !hasFocus();
    // Must come before refreshPicker, which throws away the card together with the close control
    // that may hold the focus.
    if (back) setFocus(Qt::OtherFocusReason);
    // The highlight stops at the ends instead of wrapping: with three rows, Down on index 2 gives
    // 3, cut back to 2, and nothing is rebuilt. The inner max keeps the upper bound at 0 for an
    // empty list.
    const int to = std::clamp(m_selectedIndex + by, 0, std::max(0, int(m_corrections.size()) - 1));
    if (to != m_selectedIndex) {
        m_selectedIndex = to;
        refreshPicker();
    } else if (back) {
        // The highlight did not move, so refreshPicker did not announce it, yet the keyboard has
        // just come back to the row.
        announceSelection();
    }
}

void CorrectionPanel::paintEvent(QPaintEvent*)
{
    if (!m_card) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(m_card->geometry());
    // Drawn only with a compositor, as the mask would cut the shadow away.
    if (m_translucent) m_glass.paintShadow(painter, card);
    m_glass.paintFill(painter, card, palette(), m_translucent);
    m_glass.paintBorder(painter, card, palette());
}

QWidget* CorrectionPanel::buildPicker()
{
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("correctionPanel.picker"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    column->addWidget(titleLine(card, [this] { userDismiss(); }));
    column->addWidget(divider(card, 6));

    m_scroll = new QScrollArea(card);
    m_scroll->setObjectName(QStringLiteral("correctionPanel.list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area must not take the focus, or it would use the arrow keys for scrolling before
    // the window could move the highlight.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* list = new PickerList;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (int i = 0; i < m_corrections.size(); ++i) {
        // Each row's callback holds its own copy, so a click does not depend on m_corrections
        // staying as it is.
        const Correction correction = m_corrections.at(i);
        rows->addWidget(new PickerRow(
            correction.name, i == m_selectedIndex,
            [this, correction] {
                if (onCorrectionSelected) onCorrectionSelected(correction);
            },
            list));
    }
    rows->addStretch();
    m_scroll->setWidget(list);
    // Up to eleven rows fit whole: 11 * 40 = 440 is below the limit of 500 - 56 = 444. Twelve
    // would need 480, so the list stays at 444 and scrolls.
    const int listHeight = std::min(kRowHeight * int(m_corrections.size()), kMaxPickerCard - kPickerChrome);
    m_scroll->setFixedHeight(listHeight);
    column->addWidget(m_scroll);
    return card;
}

QWidget* CorrectionPanel::buildHint(const QString& text)
{
    // The old scroll area goes away with the picker's card. Null tells announceSelection and
    // refreshPicker that there is no list.
    m_scroll = nullptr;
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("correctionPanel.hint"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleLine(card, [this] { userDismiss(); }));
    column->addWidget(divider(card, 10));
    auto* hint = new QLabel(text, card);
    hint->setObjectName(QStringLiteral("correctionPanel.hintText"));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    hint->setFont(panelstyle::font(13, QFont::Normal));
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, panelstyle::secondary(palette()));
    hint->setPalette(pal);
    hint->setContentsMargins(20, 0, 20, 14);
    announceAsAlert(hint);
    column->addWidget(hint);
    return card;
}

QWidget* CorrectionPanel::buildLoading()
{
    m_scroll = nullptr;
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("correctionPanel.loading"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(12);
    auto* spinner = new QProgressBar(card);
    spinner->setObjectName(QStringLiteral("correctionPanel.progress"));
    // An empty range makes the bar show activity without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    spinner->setAccessibleName(uiText("status_processing"));
    row->addWidget(spinner);
    auto* text = new QLabel(uiText("status_processing"), card);
    text->setObjectName(QStringLiteral("correctionPanel.loadingText"));
    // The correction under way is read out as the card takes the list's place.
    announceAsAlert(text);
    text->setTextFormat(Qt::PlainText);
    text->setFont(panelstyle::font(13, QFont::Normal));
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, panelstyle::secondary(palette()));
    text->setPalette(pal);
    row->addWidget(text);
    row->addStretch();
    auto* cancel = new QPushButton(uiText("cancel"), card);
    cancel->setObjectName(QStringLiteral("correctionPanel.cancel"));
    cancel->setFlat(true);
    cancel->setFocusPolicy(Qt::TabFocus);
    // Reached by Tab: ringed while it has the keyboard, as the close control is.
    cancel->setStyleSheet(QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 5px; "
                                         "padding: 3px 10px; outline: none; } QPushButton:focus { border-color: %1; }")
                              .arg(focusRingColor().name()));
    connect(cancel, &QPushButton::clicked, this, [this] { userDismiss(); });
    row->addWidget(cancel);
    return card;
}

}  // namespace quilo::ui
