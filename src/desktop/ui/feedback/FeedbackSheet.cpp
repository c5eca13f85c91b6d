/*
 * Takes a feedback message in a small dialog and passes it to the system as a mailto link. Every
 * edit runs updateState(), which decides on the placeholder, the Send button and the failure
 * notice. The Send button and the keyboard shortcuts all lead to send(), which closes the dialog
 * if the link was opened and otherwise keeps it open with the notice.
 */
#include "desktop/ui/feedback/FeedbackSheet.h"

#include "desktop/feedback/FeedbackDraft.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/MessageLabel.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "platform/workspace/UrlOpener.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef QUILO_SUPPORT_EMAIL
// A build may define its own address. It must be a string literal, because QStringLiteral takes
// nothing else.
#define QUILO_SUPPORT_EMAIL "feedback@quilo.example"
#endif

namespace quilo::ui {

namespace {
constexpr int kWidth = 400;
// The usual height; send() goes beyond it only to make room for the failure notice, and
// updateState() returns to it.
constexpr int kHeight = 300;
}  // namespace

QString FeedbackSheet::builtInSupportEmail() { return QStringLiteral(QUILO_SUPPORT_EMAIL); }

FeedbackSheet::FeedbackSheet(QString supportEmail, platform::UrlOpener& opener, QWidget* parent)
    : QDialog(parent), m_supportEmail(std::move(supportEmail)), m_opener(opener)
{
    setObjectName(QStringLiteral("feedbackSheet"));
    setWindowTitle(uiText("send_feedback"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(makeTextLabel("send_feedback", TextStyle::headline));
    header->addStretch();
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("feedbackCloseButton"));
    close->setAutoRaise(true);
    close->setIcon(shippedIcon(QStringLiteral("xmark.circle.fill"), ColorRole::secondary));
    close->setIconSize(QSize(18, 18));
    // Named apart from the Cancel button below it.
    close->setToolTip(uiText("close"));
    close->setAccessibleName(uiText("close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    column->addLayout(header);

    m_message = new QPlainTextEdit(this);
    m_message->setObjectName(QStringLiteral("feedbackMessage"));
    m_message->setAccessibleName(uiText("feedback_message"));
    m_message->setMinimumHeight(150);
    m_message->setFont(textFont(TextStyle::body));
    // Tab moves on to the buttons: a message has no use for tab characters.
    m_message->setTabChangesFocus(true);
    m_message->document()->setDocumentMargin(8);
    styleTextArea(m_message, ColorRole::textBackground, 0);
    column->addWidget(m_message, 1);
    m_placeholder = makeTextLabel("feedback_placeholder", TextStyle::body, ColorRole::tertiary, m_message);
    m_placeholder->setObjectName(QStringLiteral("feedbackPlaceholder"));
    // The label lies on top of the editor, so clicks have to pass through it to place the cursor.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setWordWrap(true);
    // The label is in no layout, so eventFilter() positions it whenever the editor is resized.
    m_message->installEventFilter(this);

    // Shown only when no mail program took the draft; the message stays.
    m_failure =
        makeMessageLabel(uiTextArg("feedback_open_failed", {m_supportEmail}), TextStyle::callout, ColorRole::red);
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_failure->setObjectName(QStringLiteral("feedbackOpenFailed"));
    m_failure->hide();
    column->addWidget(m_failure);

    auto* footer = new QHBoxLayout;
    auto* cancel = new QPushButton(uiText("cancel"), this);
    cancel->setObjectName(QStringLiteral("feedbackCancelButton"));
    // Push buttons in a dialog are auto-default and would take over Return when focused; this
    // leaves that role to Send.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    footer->addStretch();
    m_send = new QPushButton(uiText("send"), this);
    m_send->setObjectName(QStringLiteral("feedbackSendButton"));
    m_send->setDefault(true);
    connect(m_send, &QPushButton::clicked, this, &FeedbackSheet::send);
    footer->addWidget(m_send);
    column->addLayout(footer);

    // Plain Return starts a new line in the editor, so sending from there needs Ctrl. Qt reports
    // the main key as Key_Return and the keypad's as Key_Enter, hence two shortcuts.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &FeedbackSheet::send);
    }
    connect(m_message, &QPlainTextEdit::textChanged, this, &FeedbackSheet::updateState);
    // No edit has happened yet, so the empty state is set by hand: placeholder shown, Send
    // disabled.
    updateState();
    m_message->setFocus();
}

bool FeedbackSheet::eventFilter(QObject* watched, QEvent* event)
{
    // The placeholder wraps inside the editor, 12 px from the leading edge and 16 px from the top.
    if (watched == m_message && event->type() == QEvent::Resize) {
        // Leaves 12 pixels on both sides: an editor 360 wide gives a label 336 wide. Below 24 the
        // width stops at zero.
        const int width = std::max(0, m_message->width() - 24);
        m_placeholder->setGeometry(12, 16, width, m_placeholder->heightForWidth(width));
    }
    return QDialog::eventFilter(watched, event);
}

// A message of spaces alone hides the placeholder, as there is text, but leaves Send disabled, as
// nothing remains after trimming. The first edit after a failure removes the notice and restores
// the height.
void FeedbackSheet::updateState()
{
    const QString text = m_message->toPlainText();
    m_placeholder->setVisible(text.isEmpty());
    m_send->setEnabled(!text.trimmed().isEmpty());
    if (m_failure->isVisibleTo(this)) {
        m_failure->hide();
        setFixedHeight(kHeight);
    }
}

void FeedbackSheet::send()
{
    // The shortcuts do not go through the button, so its state is checked here to stop an empty
    // message.
    if (!m_send->isEnabled()) return;
    const QUrl url = FeedbackDraft::mailtoUrl(m_supportEmail, m_message->toPlainText());
    if (url.isValid() && m_opener.open(url)) {
        accept();
        return;
    }
    // Nothing took the draft: keep the sheet and the message, and say so. The
    // sheet grows by the advice's height rather than squeezing the message.
    m_failure->show();
    // The notice must be shown first, since a layout leaves hidden widgets out of its height. A
    // needed height of 340 makes the sheet 340 tall; 280 leaves it at 300.
    setFixedHeight(std::max(kHeight, layout()->totalHeightForWidth(kWidth)));
}

}  // namespace quilo::ui
