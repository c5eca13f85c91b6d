/*
 * Shows one update check as a dialog whose page is replaced for each state. The constructor builds
 * the checking page, the first show event starts the check, and its answer is stored and drawn by
 * rebuild(), which picks the page and then fits the window's height. The buttons clear the
 * service's shouldShowModal flag and accept; the dialog also closes when the service reports that
 * flag as cleared. Closing cancels the check. The service is held by reference and must outlive
 * the dialog.
 */
#include "desktop/ui/update/UpdateModal.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

namespace quilo::ui {

namespace {
constexpr int kWidth = 400;
constexpr int kMargin = 32;
// Shared by the checking, up to date and failed pages, so the window keeps its height between
// them: 200 plus two margins of 32 makes 264.
constexpr int kStatusHeight = 200;
constexpr int kIconSize = 40;

QLabel* iconLabel(const QString& name, ColorRole tint, QWidget* parent)
{
    auto* label = new Decoration(parent);
    // The size is in logical pixels; the ratio adds detail, so at ratio 2 an icon of 40 is asked
    // for with 80 device pixels a side.
    label->setPixmap(shippedIcon(name, tint).pixmap(QSize(kIconSize, kIconSize), parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

UpdateModal::UpdateModal(UpdateService& service, QWidget* parent) : QDialog(parent), m_service(service)
{
    setObjectName(QStringLiteral("updateModal"));
    setWindowTitle(uiText("update_available"));
    setWindowModality(Qt::WindowModal);
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_content->setSpacing(20);
    rebuild();
    connect(&m_service, &UpdateService::shouldShowModalChanged, this, [this] {
        if (!m_service.shouldShowModal()) accept();
    });
}

// Covers a dialog destroyed without having been closed through done().
UpdateModal::~UpdateModal() { m_check.cancel(); }

// accept(), reject() and the window's close button all end here, so this one override cancels the
// check for each of them.
void UpdateModal::done(int result)
{
    m_check.cancel();
    QDialog::done(result);
}

void UpdateModal::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can get several show events, but the check runs once. Neither this flag nor the
    // cancelled token is ever reset, so a new presentation needs a new instance.
    if (!m_started) {
        m_started = true;
        runCheck();
    }
}

void UpdateModal::runCheck()
{
    // The check belongs to this presentation: closing the modal ends it, so a
    // feed that answers late cannot change the cached update any more.
    [](QPointer<UpdateModal> self, CancellationToken cancel) -> QCoro::Task<> {
        // The pointer and token are parameters, not captures: parameters are copied into the
        // coroutine's frame, while the lambda object is gone once the first suspension returns to
        // the caller.
        const auto result = co_await self->m_service.performFreshCheck(cancel);
        // The dialog may have been destroyed during the wait, which empties the pointer, or closed
        // but still alive, which only the token tells. Past this point both m_result and m_loading
        // must be set before rebuild() reads them.
        if (!self || cancel.isCancelled()) co_return;
        self->m_result = result;
        self->m_loading = false;
        self->rebuild();
    }(this, m_check.token());
}

// The title and description are text keys, not finished text. The stretches above and below centre
// the content in the fixed height.
void UpdateModal::addStatus(const QString& icon, ColorRole tint, const char* title, const char* description)
{
    auto* box = new QWidget(this);
    box->setFixedHeight(kStatusHeight);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(16);
    column->addStretch();
    column->addWidget(iconLabel(icon, tint, box));
    QLabel* heading = makeTextLabel(title, TextStyle::title2);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    QLabel* text = makeTextLabel(description, TextStyle::body, ColorRole::secondary);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* done = new QPushButton(uiText("done"), box);
    done->setObjectName(QStringLiteral("updateDoneButton"));
    done->setDefault(true);
    // accept() is called directly as well, so the button closes the dialog even if clearing the
    // flag brings no change signal.
    connect(done, &QPushButton::clicked, this, [this] {
        m_service.setShouldShowModal(false);
        accept();
    });
    column->addWidget(done, 0, Qt::AlignCenter);
    column->addStretch();
    m_pageLayout->addWidget(box);
}

void UpdateModal::addUpdate(const VersionInfo& version)
{
    m_pageLayout->addWidget(iconLabel(QStringLiteral("arrow.down.app"), ColorRole::blue, this));
    QLabel* heading = makeTextLabel("update_available", TextStyle::title2);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    m_pageLayout->addWidget(heading);
    // The version name comes from the feed: plain text.
    QLabel* name = makeLabel(uiTextArg("update_version", {version.versionName}), TextStyle::body, ColorRole::secondary);
    name->setObjectName(QStringLiteral("updateVersionName"));
    name->setAlignment(Qt::AlignCenter);
    m_pageLayout->addWidget(name);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("updateChangelog"));
    // The selector names this one frame. QLabel is a QFrame too, so a rule for the class would
    // also put a border around the labels inside. HexArgb keeps the alpha of the half-transparent
    // separator.
    box->setStyleSheet(QStringLiteral("#updateChangelog { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(roleColor(ColorRole::controlBackground).name(QColor::HexArgb),
                                roleColor(ColorRole::separator, 0.5).name(QColor::HexArgb)));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 16, 16, 16);
    boxColumn->setSpacing(8);
    boxColumn->addWidget(makeTextLabel("whats_new", TextStyle::headline));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    for (const QString& line : version.changelog) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // Aligned to the top, so the bullet stays beside the first line when the text wraps.
        row->addWidget(makeLabel(QStringLiteral("•"), TextStyle::body, ColorRole::secondary), 0, Qt::AlignTop);
        QLabel* text = makeLabel(line, TextStyle::body);
        text->setObjectName(QStringLiteral("updateChangelogLine"));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        lines->addLayout(row);
    }
    // The rows' labels get their parent widget here, when the nested layouts join one that is
    // installed on the box.
    boxColumn->addLayout(lines);
    m_pageLayout->addWidget(box);

    m_dontShowAgain = new QCheckBox(uiText("dont_show_for_this_version"), this);
    m_dontShowAgain->setObjectName(QStringLiteral("updateDontShowCheckbox"));
    setTextStyle(m_dontShowAgain, TextStyle::caption);
    m_pageLayout->addWidget(m_dontShowAgain, 0, Qt::AlignCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* later = new QPushButton(uiText("later"), this);
    later->setObjectName(QStringLiteral("updateLaterButton"));
    later->setFlat(true);
    later->setFixedWidth(100);
    auto* download = new QPushButton(uiText("download"), this);
    download->setObjectName(QStringLiteral("updateDownloadButton"));
    download->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(later);
    buttons->addWidget(download);
    buttons->addStretch();
    m_pageLayout->addLayout(buttons);

    // Copied, because version refers to the caller's data and the click comes long after this
    // function has returned.
    const qint64 shown = version.versionNumber;
    connect(later, &QPushButton::clicked, this, [this, shown] {
        // Skip the version this modal showed, even if a later check found another.
        if (m_dontShowAgain->isChecked()) m_service.dismissAvailableUpdate(shown);
        m_service.setShouldShowModal(false);
        accept();
    });
    // The checkbox is not read here: ticking it and then choosing the download does not dismiss
    // the version.
    connect(download, &QPushButton::clicked, this, [this] {
        m_service.openDownload();
        m_service.setShouldShowModal(false);
        accept();
    });
}

void UpdateModal::rebuild()
{
    // A new page per state, shown at once so that the height can follow it.
    if (m_page) {
        // deleteLater() leaves the old page in the layout until the event loop runs. Hiding it
        // keeps it out of the height that fitHeight() computes in the meantime.
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = new QWidget(this);
    m_pageLayout = new QVBoxLayout(m_page);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pageLayout->setSpacing(20);
    m_content->addWidget(m_page);
    // The old checkbox goes away with its page; only addUpdate() makes a new one, so the pointer
    // is null on the other pages.
    m_dontShowAgain = nullptr;
    using Kind = UpdateService::FreshCheckResult::Kind;
    if (m_loading) {
        auto* box = new QWidget(this);
        box->setFixedHeight(kStatusHeight);
        auto* column = new QVBoxLayout(box);
        column->setSpacing(16);
        column->addStretch();
        auto* spinner = new QProgressBar(box);
        spinner->setObjectName(QStringLiteral("updateCheckingIndicator"));
        // An empty range makes the bar a busy indicator with no percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(160);
        column->addWidget(spinner, 0, Qt::AlignCenter);
        QLabel* text = makeTextLabel("checking_for_updates", TextStyle::body, ColorRole::secondary);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        column->addStretch();
        m_pageLayout->addWidget(box);
        setWindowTitle(uiText("checking_for_updates_title"));
        fitHeight();
        return;
    }
    // Guards the dereferences below; without a result the new page stays empty.
    if (!m_result) return;
    // The title bar names the state shown.
    setWindowTitle(uiText(m_result->kind == Kind::upToDate    ? "app_up_to_date"
                              : m_result->kind == Kind::error ? "update_check_failed"
                                                              : "update_available"));
    switch (m_result->kind) {
    case Kind::upToDate:
        addStatus(QStringLiteral("checkmark.circle"), ColorRole::green, "app_up_to_date", "app_up_to_date_description");
        break;
    case Kind::error:
        addStatus(QStringLiteral("exclamationmark.triangle"), ColorRole::orange, "update_check_failed",
                  "update_check_failed_description");
        break;
    case Kind::updateAvailable: addUpdate(m_result->version); break;
    }
    fitHeight();
}

void UpdateModal::fitHeight()
{
    // A fixed width; the height follows the content of the state shown.
    m_page->show();
    // The layout is brought up to date first, since the size is read from it right away. Wrapped
    // labels make the height depend on the width: at 400 with margins of 32, the text has 336 to
    // wrap in. The plain size hint serves pages where nothing wraps.
    m_content->activate();
    const int height =
        m_content->hasHeightForWidth() ? m_content->totalHeightForWidth(kWidth) : m_content->totalSizeHint().height();
    setFixedSize(kWidth, height);
}

}  // namespace quilo::ui
