#include "desktop/ui/tray/StatusItemController.h"

#include "core/Log.h"
#include "platform/PlatformFactory.h"
#include "platform/window/WindowSystem.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cmath>

namespace quilo {

namespace {
// The system colours the mark uses.
const QColor kRecordingOrange = QColor::fromRgbF(1.0f, 0.55f, 0.0f);
const QColor kSystemBlue(0, 122, 255);
const QColor kSystemGreen(52, 199, 89);
const QColor kSystemRed(255, 59, 48);

// Sizes trays ask for; the host picks the nearest.
constexpr int kTraySizes[] = {16, 22, 24, 32, 48};

// The idle mark: trays do not tint pictures, and a panel may be dark or light,
// so a light mark is drawn inside a dark rim: one of the two always stands out.
const QColor kIdleMark(245, 245, 245);
const QColor kIdleRim(20, 20, 20, 235);
constexpr qreal kIdleRimWidth = 2.4;  // design units added to each stroke, half on either side

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

bool statusNotifierHostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}
}  // namespace

StatusItemController::StatusItemController(Tray tray, QObject* parent) : QObject(parent)
{
    m_animationTimer.setInterval(kBlinkInterval);
    connect(&m_animationTimer, &QTimer::timeout, this, &StatusItemController::blinkTick);
    m_transientTimer.setSingleShot(true);
    m_transientTimer.setInterval(kTransientDuration);
    connect(&m_transientTimer, &QTimer::timeout, this, &StatusItemController::transientElapsed);
    m_spinnerTimer.setInterval(kSpinnerTurn / kSpinnerSteps);
    connect(&m_spinnerTimer, &QTimer::timeout, this, &StatusItemController::spinnerTick);

    if (tray == Tray::system) {
        // Qt settles on a tray kind at its first tray icon and never looks
        // again, so no icon is made (and Qt is not asked) before a tray is there.
        if (trayHostPresent()) {
            createTrayIcon();
        } else {
            log(LogCategory::app)
                .notice(
                    "StatusItemController: this desktop shows no system tray; "
                    "the main window stays reachable from the taskbar");
            QDBusConnection bus = QDBusConnection::sessionBus();
            m_hostWatcher =
                new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
            connect(m_hostWatcher, &QDBusServiceWatcher::serviceRegistered, this,
                    &StatusItemController::trayHostMayHaveCome);
            // A watcher may come before its host: it says when the host registers.
            bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"),
                        this, SLOT(trayHostMayHaveCome()));
        }
    }
    updateIcon();
}

StatusItemController::~StatusItemController() { teardown(); }

bool StatusItemController::trayHostPresent()
{
    return statusNotifierHostRegistered() || platform::PlatformFactory::windowSystem().systemTrayOwned();
}

void StatusItemController::trayHostMayHaveCome()
{
    if (m_statusItem || !statusNotifierHostRegistered()) return;
    log(LogCategory::app).notice("StatusItemController: a system tray appeared; showing the tray icon");
    createTrayIcon();
    Q_EMIT trayShown();
}

void StatusItemController::createTrayIcon()
{
    if (m_hostWatcher) {
        QDBusConnection::sessionBus().disconnect(kWatcherService, kWatcherPath, kWatcherService,
                                                 QStringLiteral("StatusNotifierHostRegistered"), this,
                                                 SLOT(trayHostMayHaveCome()));
        m_hostWatcher->deleteLater();
        m_hostWatcher = nullptr;
    }
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_statusItem->setToolTip(QString::fromLatin1(kToolTip));
    if (m_menu) attachMenu();
    updateIcon();
    m_statusItem->show();
}

void StatusItemController::setMenu(QMenu* menu)
{
    if (m_menu == menu) return;
    m_menu = menu;
    if (!m_statusItem) return;
    // A tray host hears of a menu handed over whole only from a change in it:
    // the menu goes over with a hidden placeholder, and taking that out is
    // the one layout update the host is sent.
    QAction* placeholder = menu ? menu->addAction(QString()) : nullptr;
    if (placeholder) placeholder->setVisible(false);
    attachMenu();
    delete placeholder;
}

void StatusItemController::attachMenu()
{
    QMenu* menu = m_menu;
    m_statusItem->setContextMenu(menu);
    // A click on the icon opens the menu, like the context click does.
    disconnect(m_statusItem.get(), &QSystemTrayIcon::activated, this, nullptr);
    QPointer<QMenu> target(menu);
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, [target](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && target && !target->isVisible()) target->popup(QCursor::pos());
    });
}

void StatusItemController::setState(VisualState state)
{
    if (onStatusChange) onStatusChange();
    switch (state) {
    case VisualState::error:
    case VisualState::completed: showTransient(state); return;
    case VisualState::idle:
        // A running transient returns to idle by itself.
        if (m_visualState == VisualState::completed || m_visualState == VisualState::error) return;
        if (m_visualState == VisualState::processing) {
            showTransient(VisualState::completed);
            return;
        }
        break;
    default: break;
    }
    m_transientTimer.stop();
    m_visualState = state;
    applyVisualState();
}

void StatusItemController::showTransient(VisualState state)
{
    m_transientTimer.stop();
    m_visualState = state;
    applyVisualState();
    m_transientTimer.start();
}

void StatusItemController::transientElapsed()
{
    m_transientTimer.stop();
    m_visualState = VisualState::idle;
    applyVisualState();
}

void StatusItemController::applyVisualState()
{
    m_animationTimer.stop();
    m_animationFrame = 0;
    m_spinnerTimer.stop();
    m_spinnerStep = 0;
    m_spinnerShown = m_visualState == VisualState::processing;
    updateIcon();
    switch (m_visualState) {
    case VisualState::processing: m_spinnerTimer.start(); break;
    case VisualState::recording:
    case VisualState::recordingNote: m_animationTimer.start(); break;
    default: break;
    }
}

void StatusItemController::blinkTick()
{
    ++m_animationFrame;
    updateIcon();
}

void StatusItemController::spinnerTick()
{
    m_spinnerStep = (m_spinnerStep + 1) % kSpinnerSteps;
    updateIcon();
}

void StatusItemController::teardown()
{
    m_animationTimer.stop();
    m_transientTimer.stop();
    m_spinnerTimer.stop();
    if (m_spinnerShown) {
        m_spinnerShown = false;
        m_spinnerStep = 0;
        updateIcon();
    }
    onStatusChange = nullptr;
}

QImage StatusItemController::renderIcon(int logicalSize, qreal devicePixelRatio) const
{
    const int pixels = std::max(1, int(std::lround(logicalSize * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawIcon(painter, QRectF(0, 0, pixels, pixels), m_visualState, m_animationFrame,
                 m_spinnerShown ? m_spinnerStep : -1);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void StatusItemController::drawIcon(QPainter& painter, const QRectF& rect, VisualState state, int animationFrame,
                                    int spinnerStep)
{
    const bool dimmed = animationFrame % 2 != 0;
    QColor color;
    switch (state) {
    case VisualState::idle: color = kIdleMark; break;
    case VisualState::recording: color = withAlpha(kRecordingOrange, dimmed ? kDimmedAlpha : 1.0); break;
    case VisualState::recordingNote: color = withAlpha(kSystemBlue, dimmed ? kDimmedAlpha : 1.0); break;
    case VisualState::processing: color = withAlpha(kSystemBlue, kProcessingAlpha); break;
    case VisualState::completed: color = kSystemGreen; break;
    case VisualState::error: color = kSystemRed; break;
    }

    painter.save();
    // Draw in the 18 x 18 design units around the centre; y grows downwards here.
    const qreal scale = std::min(rect.width(), rect.height()) / kIconSize;
    painter.translate(rect.center());
    painter.scale(scale, scale);

    // A ring open at the bottom, around a point one unit below the centre.
    QPainterPath ring;
    const QRectF ringBox(-7.5, 1.0 - 7.5, 15.0, 15.0);
    ring.arcMoveTo(ringBox, -30.0);
    ring.arcTo(ringBox, -30.0, 240.0);
    constexpr qreal kRingWidth = 2.8;

    // A chevron pointing down into the opening.
    QPainterPath chevron;
    chevron.moveTo(-3.2, -0.5);
    chevron.lineTo(0.0, 6.0);
    chevron.lineTo(3.2, -0.5);
    constexpr qreal kChevronWidth = 3.0;

    painter.setBrush(Qt::NoBrush);
    if (state == VisualState::idle) {
        painter.setPen(QPen(kIdleRim, kRingWidth + kIdleRimWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(ring);
        painter.setPen(QPen(kIdleRim, kChevronWidth + kIdleRimWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
    }
    painter.setPen(QPen(color, kRingWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(ring);
    painter.setPen(QPen(color, kChevronWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);

    if (state == VisualState::processing && spinnerStep >= 0) {
        // A third of a circle of radius 8, turning counter-clockwise step by step.
        const qreal start = 360.0 * spinnerStep / kSpinnerSteps;
        QPainterPath arc;
        const QRectF box(-8.0, -8.0, 16.0, 16.0);
        arc.arcMoveTo(box, start);
        arc.arcTo(box, start, 120.0);
        painter.setPen(QPen(kSystemBlue, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(arc);
    }
    painter.restore();
}

void StatusItemController::updateIcon()
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QIcon icon;
    QList<int> sizes(std::begin(kTraySizes), std::end(kTraySizes));
    if (m_statusItem) {
        const int traySize = std::min(m_statusItem->geometry().width(), m_statusItem->geometry().height());
        if (traySize > 0 && !sizes.contains(traySize)) sizes.append(traySize);
    }
    for (int size : sizes) icon.addPixmap(QPixmap::fromImage(renderIcon(size, ratio)));
    m_icon = icon;
    if (m_statusItem) m_statusItem->setIcon(m_icon);
}

}  // namespace quilo
