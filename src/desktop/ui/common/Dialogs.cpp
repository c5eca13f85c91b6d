#include "desktop/ui/common/Dialogs.h"

#include "desktop/model/ModelContext.h"
#include "desktop/model/PreferencesFailure.h"
#include "desktop/model/StoreFailure.h"
#include "desktop/pipeline/MuteNoteFailure.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TypingPause.h"
#include "platform/prefs/Preferences.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <utility>

namespace quilo::ui {

namespace {
void makeLabelsPlain(QMessageBox* box);
void fitTitle(QMessageBox* box);

// Marks a window of showStoreFailure that says the library's file was lost.
constexpr const char* kTellsLostFile = "quiloTellsLostLibraryFile";
// Marks a notice (one OK button), which a newer one of its name may take over.
constexpr const char* kNotice = "quiloNotice";

QMessageBox* makeBox(QWidget* parent, const QString& objectName, QMessageBox::Icon icon, const QString& title,
                     const QString& message)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(title);
    setPlainInformativeText(box, message);
    return box;
}

// A message box is only as wide as its texts, but the window manager shows
// its title with the program's name added ("Delete this note? — Quilo"): the
// box is made wide enough for that title, with room for the title bar's
// buttons. The box lays itself out anew when its texts or icon change, so
// this is done again after each change (replacing the room made before).
class TitleRoom : public QSpacerItem {
public:
    explicit TitleRoom(int width) : QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum) {}
};

void fitTitle(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid) return;
    for (int i = grid->count() - 1; i >= 0; --i)
        if (dynamic_cast<TitleRoom*>(grid->itemAt(i))) delete grid->takeAt(i);
    QString title = box->windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && title != program) title += QStringLiteral(" \u2014 ") + program;
    QFont bold = box->font();
    bold.setBold(true);
    constexpr int kTitleBarButtons = 120;
    const int width = QFontMetrics(bold).horizontalAdvance(title) + kTitleBarButtons;
    grid->addItem(new TitleRoom(width), grid->rowCount(), 0, 1, grid->columnCount());
}

// Every label of the box: its text, its informative text (a label made only
// when that text is first set) and whatever the style adds.
void makeLabelsPlain(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}
}  // namespace

void setPlainInformativeText(QMessageBox* box, const QString& text)
{
    box->setInformativeText(text);
    makeLabelsPlain(box);
    fitTitle(box);
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QMessageBox* confirmDestructive(QWidget* parent, const QString& objectName, const AlertText& text,
                                std::function<void()> onConfirm)
{
    const QString message = text.message.isNull() ? uiText(text.messageKey) : text.message;
    QMessageBox* box = makeBox(parent, objectName, QMessageBox::NoIcon, uiText(text.titleKey), message);
    // The program's own symbol for a deletion, not the desktop's stock warning.
    constexpr int kIconSize = 40;
    box->setIconPixmap(shippedIcon(QStringLiteral("trash"), ColorRole::red).pixmap(kIconSize, kIconSize));
    QPushButton* cancel = box->addButton(uiText(text.cancelKey), QMessageBox::RejectRole);
    cancel->setObjectName(QString::fromLatin1(kAlertCancelButton));
    QPushButton* confirm = box->addButton(uiText(text.confirmKey), QMessageBox::DestructiveRole);
    confirm->setObjectName(QString::fromLatin1(kAlertConfirmButton));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    fitTitle(box);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, confirm, onConfirm](QAbstractButton* button) {
        // The box closes itself; the action runs after, from the event loop.
        if (button == confirm && onConfirm)
            QMetaObject::invokeMethod(box->parent() ? box->parent() : qApp, onConfirm, Qt::QueuedConnection);
    });
    box->open();
    return box;
}

namespace {
// A notice: a window with one OK button that comes up beside the window the
// user works in without taking the keyboard from it, however long ago the
// last key went down: the field keeps every key typed after it, and a key
// meant for the field never closes the notice unread. A screen reader reads
// it out as it appears (an alert); the user goes to it as to any window, or
// clicks its button.
QMessageBox* showNotice(QWidget* parent, const QString& objectName, QMessageBox::Icon icon, const char* titleKey,
                        const QString& detail, SameFailure sameFailure)
{
    const QString title = uiText(titleKey);
    // A failure while its notice is open is told in that window, with the
    // newest words, read out again: the user did something new and it
    // failed again. Only a write set off by each key typed, failing at each
    // key, is read out once, or as its words change.
    if (parent) {
        for (QMessageBox* told : parent->findChildren<QMessageBox*>(objectName, Qt::FindDirectChildrenOnly)) {
            if (!told->property(kNotice).toBool() || !told->isVisible()) continue;
            const bool same = told->text() == title && told->informativeText() == detail && told->icon() == icon;
            told->setIcon(icon);
            told->setWindowTitle(title);
            told->setText(title);
            setPlainInformativeText(told, detail);
            if (!same)
                alertChanged(told);
            else if (sameFailure == SameFailure::toldAgain)
                alertAgain(told);
            return told;
        }
    }
    QMessageBox* box = makeBox(parent, objectName, icon, title, detail);
    box->setProperty(kNotice, true);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    QPushButton* ok = box->addButton(uiText("ok"), QMessageBox::AcceptRole);
    ok->setObjectName(QString::fromLatin1(kAlertOkButton));
    box->setDefaultButton(ok);
    announceAsAlert(box);
    box->show();
    return box;
}
}  // namespace

QMessageBox* showFailure(QWidget* parent, const QString& objectName, const char* titleKey, const QString& detail,
                         SameFailure sameFailure)
{
    return showNotice(parent, objectName, QMessageBox::Critical, titleKey, detail, sameFailure);
}

QMessageBox* showStoreFailure(QWidget* parent, const QString& objectName, const char* titleKey, const QString& subject,
                              const StoreError& error, SameFailure sameFailure)
{
    QMessageBox* box = showFailure(parent, objectName, titleKey,
                                   subject + QStringLiteral("\n\n") + storeFailureDetail(error), sameFailure);
    if (!error.lostFile.isEmpty()) box->setProperty(kTellsLostFile, true);
    return box;
}

QMessageBox* showWarning(QWidget* parent, const QString& objectName, const char* titleKey, const QString& detail,
                         SameFailure sameFailure)
{
    return showNotice(parent, objectName, QMessageBox::Warning, titleKey, detail, sameFailure);
}

QMessageBox* tellAboutPreferences(QWidget* parent, const platform::PreferencesProblem* problem)
{
    if (!problem) return nullptr;
    using Kind = platform::PreferencesProblem::Kind;
    QString detail;
    switch (problem->kind) {
    case Kind::damaged: detail = uiTextArg("preferences_reset_detail", {problem->movedTo}); break;
    case Kind::notAFile: detail = uiTextArg("preferences_not_a_file_detail", {problem->path, problem->movedTo}); break;
    case Kind::unreadable: detail = uiTextArg("preferences_unreadable_detail", {problem->path, problem->reason}); break;
    case Kind::tooLarge:
    case Kind::notSaved:
        return showFailure(parent, QStringLiteral("alert.preferencesNotSaved"), "preferences_not_saved_title",
                           preferencesFailureDetail(*problem, UnsavedPreferences::keptWhileRunning));
    }
    return showWarning(parent, QStringLiteral("alert.preferencesReset"), "preferences_reset_title", detail);
}

QCoro::Task<bool> tellPreferencesUnsavedAtQuit(QWidget* parent, platform::PreferencesProblem problem,
                                               std::function<std::optional<platform::PreferencesProblem>()> saveAgain)
{
    const QPointer<QWidget> over(parent);
    for (;;) {
        QMessageBox* box = makeBox(over, QStringLiteral("alert.preferencesUnsavedAtQuit"), QMessageBox::Critical,
                                   uiText("preferences_unsaved_at_quit_title"),
                                   preferencesFailureDetail(problem, UnsavedPreferences::lostAtQuit));
        QPushButton* retry = box->addButton(uiText("preferences_try_again"), QMessageBox::AcceptRole);
        retry->setObjectName(QStringLiteral("alert.retry"));
        QPushButton* quit = box->addButton(uiText("preferences_quit_anyway"), QMessageBox::DestructiveRole);
        quit->setObjectName(QString::fromLatin1(kAlertConfirmButton));
        box->setDefaultButton(retry);
        box->setEscapeButton(quit);
        fitTitle(box);
        auto tryAgain = std::make_shared<bool>(false);
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [tryAgain, retry](QAbstractButton* button) { *tryAgain = button == retry; });
        // Kept until the answer is read: a box deleted as it closes would take
        // the answer's delivery with it.
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        openWhenTypingPauses(box);
        co_await qCoro(box, &QDialog::finished);
        box->deleteLater();
        if (!*tryAgain) co_return false;
        const auto still = saveAgain();
        if (!still) co_return true;
        problem = *still;
    }
}

void tellAboutStoreFile(QWidget* window, ModelContext& context)
{
    QObject::connect(&context, &ModelContext::storeFileRestored, window, [window](const QString& path) {
        showWarning(window, QStringLiteral("alert.storeFileRestored"), "store_file_restored_title",
                    uiTextArg("store_file_restored_detail", {path}));
    });
    // Said once a run. The signal comes within the save, and the page whose
    // write it was tells the failure once the save has returned, in this same
    // turn: the warning waits for the next turn, and is left out when a window
    // of the page says it already.
    auto told = std::make_shared<bool>(false);
    const auto warnUnlessTold = [window, told](const StoreError& lost) {
        if (std::exchange(*told, true)) return;
        for (const QMessageBox* box : window->findChildren<QMessageBox*>())
            if (box->isVisible() && box->property(kTellsLostFile).toBool()) return;
        showStoreFailure(window, QStringLiteral("alert.storeFileLost"), "store_file_lost_title",
                         uiText("store_file_lost_subject"), lost);
    };
    QObject::connect(&context, &ModelContext::storeFileLost, window,
                     [window, told, warnUnlessTold](const QString& path, const StoreError& error) {
                         if (*told) return;
                         StoreError lost = error;
                         lost.lostFile = path;
                         QMetaObject::invokeMethod(
                             window, [warnUnlessTold, lost] { warnUnlessTold(lost); }, Qt::QueuedConnection);
                     });
}

void tellAboutMuteNote(QWidget* window, SystemVolumeController& controller)
{
    QObject::connect(&controller, &SystemVolumeController::noteFailed, window,
                     [window](const MuteNoteFailure& failure) {
                         showFailure(window, QStringLiteral("alert.muteNoteFailed"), "mute_note_failed_title",
                                     muteNoteFailureDetail(failure));
                     });
}

void showStoreCannotOpen(const QString& title, const QString& problem, const QString& detail)
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("alert.storeCannotOpen"));
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(title);
    box.setText(problem);
    setPlainInformativeText(&box, detail);
    // The path and the store's message are long words: let them wrap rather than widen the box.
    for (QLabel* label : box.findChildren<QLabel*>()) label->setWordWrap(true);
    QPushButton* quit = box.addButton(uiText("quit"), QMessageBox::AcceptRole);
    quit->setObjectName(QString::fromLatin1(kAlertOkButton));
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
}

QDialog* makeSheet(QWidget* parent, const QString& objectName)
{
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(objectName);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    return sheet;
}

namespace {
// A press outside a popup closes it, and on X11 the toolkit then drops that
// press: a click on the sidebar would only close the popover, and a second
// click change the page. The press is handed on to what lies under it once
// the popover has gone, except on the popover's own button, whose click only
// closes it (it would open it again).
class OutsidePressReplay : public QObject {
public:
    OutsidePressReplay(QWidget* popover, QWidget* anchor) : QObject(popover), m_anchor(anchor)
    {
        popover->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress) return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        if (static_cast<QWidget*>(watched)->rect().contains(press->position().toPoint())) return false;
        const QPoint global = press->globalPosition().toPoint();
        const Qt::MouseButton button = press->button();
        const Qt::KeyboardModifiers modifiers = press->modifiers();
        QTimer::singleShot(0, qApp, [anchor = m_anchor, global, button, modifiers] {
            if (QApplication::activePopupWidget()) return;
            QWidget* target = QApplication::widgetAt(global);
            if (!target || !target->isEnabled()) return;
            if (anchor && (target == anchor || anchor->isAncestorOf(target))) return;
            const QPointF local = target->mapFromGlobal(QPointF(global));
            const QPointF inWindow = target->window()->mapFromGlobal(QPointF(global));
            QPointer<QWidget> alive = target;
            QMouseEvent down(QEvent::MouseButtonPress, local, inWindow, QPointF(global), button, button, modifiers);
            QCoreApplication::sendEvent(target, &down);
            if (!alive) return;
            QMouseEvent up(QEvent::MouseButtonRelease, local, inWindow, QPointF(global), button, Qt::NoButton,
                           modifiers);
            QCoreApplication::sendEvent(target, &up);
        });
        return false;
    }

private:
    QPointer<QWidget> m_anchor;
};

// The popover's outline, drawn over its content and following its size: a
// popup window has no frame of its own to set it off from the window below.
class PopoverBorder : public QWidget {
public:
    explicit PopoverBorder(QWidget* popover) : QWidget(popover)
    {
        setObjectName(QStringLiteral("popoverBorder"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        popover->installEventFilter(this);
        setGeometry(popover->rect());
        raise();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor line = roleColor(ColorRole::primary, 0.28);
        p.setPen(QPen(line, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};
}  // namespace

void showPopover(QWidget* content, QWidget* anchor)
{
    listPopupsInAccessibilityTree();
    content->setParent(anchor, Qt::Popup);
    content->setAttribute(Qt::WA_DeleteOnClose);
    new PopoverBorder(content);
    new OutsidePressReplay(content, anchor);
    content->adjustSize();
    // Wrapped texts need the height for the width the popover really has.
    if (QLayout* layout = content->layout(); layout && layout->hasHeightForWidth())
        content->resize(content->width(), std::max(content->height(), layout->totalHeightForWidth(content->width())));
    // Centred under its button.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - content->width() / 2, anchor->height() + 4));
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - content->width())));
        if (at.y() + content->height() > area.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - content->height() - 4);  // above when no room below
    }
    content->move(at);
    content->show();
}

}  // namespace quilo::ui
