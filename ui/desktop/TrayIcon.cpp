#include "ui/desktop/TrayIcon.h"

#include <ctime>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "core/CertificateWarning.h"
#include "core/MonitorMessages.h"
#include "core/VantorelDoc.h"
#include "platform/NotificationService.h"
#include "probe/PlainReasons.h"
#include "probe/UrlOutcome.h"
#include "ui/AppIcon.h"
#include "ui/MainFrame.h"
#include "ui/VantorelView.h"
#include "ui/dialogs/DialogRunner.h"

namespace
{
// The sizes trays ask for; each state's icon holds all of them, drawn once.
constexpr int s_arrSizes[] = {16, 22, 24, 32, 48};

QString ToQ(const std::string& str)
{
    return QString::fromStdString(str);
}

// "Status 200", the error in plain words, or "Error N: NAME" for a number without them.
QString OutcomeText(const CWatchState::COutcome& last)
{
    if (last.m_nErrorCode == 0)
        return QStringLiteral("Status ") + QString::number(last.m_nStatus);
    const std::string strReason = GetPlainReason(last.m_nErrorCode);
    if (!strReason.empty())
        return ToQ(strReason);
    return QStringLiteral("Error ") + QString::number(last.m_nErrorCode) +
           (last.m_strErrorName.empty() ? QString()
                                        : QStringLiteral(": ") + ToQ(last.m_strErrorName));
}
} // namespace

CTrayIcon::CTrayIcon(CMainFrame* pFrame) : m_pFrame(pFrame)
{
    if (CVantorelView* pView = m_pFrame ? m_pFrame->GetActiveView() : nullptr)
        m_pDoc = pView->GetDocument();
    m_pShow = m_menu.addAction(QStringLiteral("&Show Vantorel"));
    connect(m_pShow, &QAction::triggered, this, &CTrayIcon::ShowWindow);
    if (m_pFrame)
    {
        // The frame's own commands, so that the check mark and the close path are theirs; the
        // tray's items show their text alone (the keys act in the window only).
        m_pDisable = AddCommand(CMainFrame::ID_OPTIONS_DISABLE);
        m_menu.addSeparator();
        m_pExit = AddCommand(CMainFrame::ID_APP_EXIT);
        connect(m_pFrame, &CMainFrame::DesktopSettingsChanged, this,
                [this]
                {
                    if (m_pDoc)
                        SetEnabled(m_pDoc->GetDesktopSettings().m_bTrayIcon != 0);
                });
        // In step with the form too: what Send and Disable change shows at once.
        if (CVantorelView* pView = m_pFrame->GetActiveView())
            connect(pView, &CVantorelView::Shown, this, &CTrayIcon::Update);
    }
    Update();
    if (m_pDoc)
        m_pDoc->AttachWatcher(this);
}

CTrayIcon::~CTrayIcon()
{
    if (m_pDoc)
        m_pDoc->DetachWatcher(this);
}

QAction* CTrayIcon::AddCommand(int nId)
{
    QAction* pCommand = m_pFrame->Action(nId);
    QAction* pItem = m_menu.addAction(PlainText(pCommand->text()));
    pItem->setObjectName(QStringLiteral("tray-") + pCommand->objectName());
    auto follow = [pItem, pCommand]
    {
        pItem->setCheckable(pCommand->isCheckable());
        pItem->setChecked(pCommand->isChecked());
        pItem->setEnabled(pCommand->isEnabled());
    };
    follow();
    connect(pCommand, &QAction::changed, pItem, follow);
    // The frame's command runs, and the item's mark follows the one the command leaves.
    connect(pItem, &QAction::triggered, pCommand,
            [pCommand, follow]
            {
                pCommand->trigger();
                follow();
            });
    return pItem;
}

void CTrayIcon::PostToView(uint32_t nMessage)
{
    // One still waiting reads the newest state when it is taken.
    if (nMessage != WM_WATCH_STATE || m_bWatchPending.exchange(true))
        return;
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(nMessage)));
}

bool CTrayIcon::event(QEvent* pEvent)
{
    if (uint32_t(pEvent->type()) == WM_WATCH_STATE)
    {
        // Cleared before the state is read: a change meanwhile posts again.
        m_bWatchPending.store(false);
        Update();
        return true;
    }
    return QObject::event(pEvent);
}

QIcon CTrayIcon::MakeIcon(State nState)
{
    const QIcon base = CAppIcon::Icon();
    QIcon icon;
    for (int nSize : s_arrSizes)
    {
        QImage image = base.pixmap(QSize(nSize, nSize))
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
        {
            image = QImage(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        if (nState == STATE_NONE)
        {
            // Nothing known yet: the program's icon faded to grey.
            QImage grey = image.convertToFormat(QImage::Format_Grayscale8)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
            faded.fill(Qt::transparent);
            QPainter painter(&faded);
            painter.setOpacity(0.55);
            // The grey copy lost the alpha; the original's alpha masks it again.
            QImage masked = grey;
            QPainter mask(&masked);
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            mask.drawImage(0, 0, image);
            mask.end();
            painter.drawImage(0, 0, masked);
            painter.end();
            image = faded;
        }
        DrawMark(image, nState);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void CTrayIcon::DrawMark(QImage& image, State nState)
{
    // A mark in the lower right half whose shape tells the state without its colour (a check,
    // a cross, a pause, a dot), with a ring cut out around it so that it shows on any panel.
    const qreal dSize = image.width();
    const QRectF box(dSize * 0.42, dSize * 0.42, dSize * 0.56, dSize * 0.56);
    const qreal dStroke = qMax(2.0, dSize * 0.13);
    const qreal dRing = qMax(1.5, dSize / 12.0);
    QPainterPath path;
    QColor colour;
    bool bFilled = false;
    auto at = [&](qreal x, qreal y)
    { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    switch (nState)
    {
    case STATE_UP:
        colour = QColor(0x2e, 0xa0, 0x43);
        path.moveTo(at(0.12, 0.55));
        path.lineTo(at(0.40, 0.82));
        path.lineTo(at(0.90, 0.18));
        break;
    case STATE_DOWN:
        colour = QColor(0xd7, 0x26, 0x1e);
        path.moveTo(at(0.18, 0.18));
        path.lineTo(at(0.82, 0.82));
        path.moveTo(at(0.82, 0.18));
        path.lineTo(at(0.18, 0.82));
        break;
    case STATE_DISABLED:
        colour = QColor(0x6e, 0x6e, 0x6e);
        path.moveTo(at(0.30, 0.15));
        path.lineTo(at(0.30, 0.85));
        path.moveTo(at(0.70, 0.15));
        path.lineTo(at(0.70, 0.85));
        break;
    case STATE_NONE:
        colour = QColor(0x9a, 0x9a, 0x9a);
        path.addEllipse(QRectF(at(0.30, 0.30), at(0.70, 0.70)));
        bFilled = true;
        break;
    }
    // The ring is cut out of the program's icon: the mark's outline is in the alpha mask too,
    // which is all a monochrome panel shows.
    const Qt::PenCapStyle nCap = nState == STATE_DISABLED ? Qt::FlatCap : Qt::RoundCap;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(bFilled ? QBrush(Qt::black) : Qt::NoBrush);
    painter.setPen(
        QPen(Qt::black, (bFilled ? 0 : dStroke) + 2 * dRing, Qt::SolidLine, nCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (bFilled)
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
    }
    else
    {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, dStroke, Qt::SolidLine, nCap, Qt::RoundJoin));
    }
    painter.drawPath(path);
}

QString CTrayIcon::PlainText(const QString& strCommand)
{
    // A menu text carries its keys after a tab; the tray shows the command alone.
    return strCommand.section(QLatin1Char('\t'), 0, 0);
}

void CTrayIcon::SetEnabled(bool bEnabled)
{
    if (bEnabled == m_bEnabled)
        return;
    m_bEnabled = bEnabled;
    // At start the window is painted first; the icon follows the switch right after.
    if (m_pFrame && m_pFrame->FirstPaintPending())
    {
        if (!m_bAfterPaint)
            connect(m_pFrame, &CMainFrame::FirstPainted, this, &CTrayIcon::FollowEnabled,
                    Qt::SingleShotConnection);
        m_bAfterPaint = true;
        return;
    }
    FollowEnabled();
}

void CTrayIcon::FollowEnabled()
{
    m_bAfterPaint = false;
    const bool bEnabled = m_bEnabled;
    // Drawn when the icon is first wanted, not at every start with the tray off.
    if (bEnabled && m_icons[STATE_NONE].isNull())
        for (State nState : {STATE_NONE, STATE_UP, STATE_DOWN, STATE_DISABLED})
            m_icons[nState] = MakeIcon(nState);
    if (!bEnabled)
    {
        if (m_pTray)
            m_pTray->hide();
        if (m_pFrame && m_pFrame->isHidden())
            ShowWindow();
        return;
    }
    if (m_pTray)
        ShowTray();
    else if (!m_bLooking)
        LookForTray();
}

void CTrayIcon::LookForTray()
{
    // Qt asks the status notifier watcher whether a host is there, and waits for its answer, as
    // the first tray icon is made. Asked here first without waiting: a watcher that does not
    // answer within the bound gets no icon made, and the window stays as it is without one.
    // The host that goes away takes the icon with it (Qt registers the icon again when one
    // comes back). Without a bus the icon is made at once.
    m_bLooking = m_hostWatch.Look(
        [this](bool bAnswered)
        {
            m_bLooking = false;
            if (bAnswered)
                MakeTray();
        },
        [this] { OnTrayGone(); });
    if (!m_bLooking)
        MakeTray();
}

void CTrayIcon::MakeTray()
{
    m_pTray = std::make_unique<QSystemTrayIcon>();
    m_pTray->setContextMenu(&m_menu);
    connect(m_pTray.get(), &QSystemTrayIcon::activated, this, &CTrayIcon::OnActivated);
    if (m_bEnabled)
        ShowTray();
}

void CTrayIcon::ShowTray()
{
    m_pTray->setIcon(m_icons[m_nState]);
    m_pTray->setToolTip(m_strToolTip);
    m_pTray->show();
}

QString CTrayIcon::ToolTipOf(const CWatchState& watch, int32_t nCertWarningDays)
{
    QString strTip = QStringLiteral("Vantorel");
    if (watch.m_bDisabled)
        strTip += QStringLiteral(" (disabled)");
    if (watch.m_strUrl.empty())
    {
        strTip += QStringLiteral("\nNo address yet");
    }
    else
    {
        // The watch state's address has no credentials: the tooltip goes to every program on
        // the session bus.
        strTip += QLatin1Char('\n') + ToQ(watch.m_strUrl);
        if (const auto& last = watch.m_lastOutcome)
        {
            QString strOutcome = OutcomeText(*last);
            const std::string strTime = CUrlOutcome::TimeOfDayText(last->m_nTimeStamp);
            if (!strTime.empty())
                strOutcome += QStringLiteral(" at ") + ToQ(strTime);
            strTip += QLatin1Char('\n') + strOutcome;
            if (const auto cert = CCertificateWarning::TrayLineOf(
                    last->m_nCertExpiry, static_cast<int64_t>(std::time(nullptr)),
                    nCertWarningDays))
                strTip += QLatin1Char('\n') + ToQ(*cert);
        }
        strTip += QStringLiteral("\nCount ") + QString::number(watch.m_nSuccessCount);
    }
    if (!watch.m_strPingText.empty())
        strTip += QStringLiteral("\nPing: ") + ToQ(watch.m_strPingText);
    if (!watch.m_strPasswordNotice.empty())
        strTip += QLatin1Char('\n') + ToQ(watch.m_strPasswordNotice);
    return strTip;
}

void CTrayIcon::Update()
{
    if (!m_pDoc)
        return;
    const CWatchState watch = m_pDoc->GetWatchState();
    const State nState = static_cast<State>(watch.GetState());
    const QString strTip = ToolTipOf(watch, m_nCertWarningDays);
    if (nState != m_nState && m_pTray)
        m_pTray->setIcon(m_icons[nState]);
    m_nState = nState;
    if (strTip != m_strToolTip)
    {
        m_strToolTip = strTip;
        if (m_pTray)
            m_pTray->setToolTip(m_strToolTip);
    }
}

void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason nReason)
{
    if (nReason == QSystemTrayIcon::Trigger)
        ToggleWindow();
}

void CTrayIcon::ToggleWindow()
{
    if (!m_pFrame)
        return;
    // A window with a dialog open is never hidden: the dialog would be left without it.
    if (m_pFrame->isVisible() && !m_pFrame->isMinimized() && m_pFrame->isActiveWindow() &&
        !CDialogRunner::IsRunning())
        m_pFrame->hide();
    else
        ShowWindow();
}

void CTrayIcon::ShowWindow()
{
    if (!m_pFrame)
        return;
    m_pFrame->setWindowState(m_pFrame->windowState() & ~Qt::WindowMinimized);
    m_pFrame->show();
    m_pFrame->raise();
    m_pFrame->activateWindow();
}

bool CTrayIcon::KeepWindowOnClose()
{
    if (!m_pFrame || !m_pDoc || !m_bEnabled || !m_pTray || !m_pTray->isVisible() ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    const CDesktopSettings settings = m_pDoc->GetDesktopSettings();
    if (!settings.m_bKeepInTray)
        return false;
    m_pFrame->hide();
    if (!m_bKeptNoticeGiven && m_pService && settings.m_bNotifications)
    {
        m_bKeptNoticeGiven = true;
        m_pService->Show("Vantorel keeps watching in the tray",
                         "The window is closed; monitoring goes on. To end Vantorel, choose Exit "
                         "in the menu of its tray icon or File > Exit in its window.",
                         CNotificationService::LOW);
    }
    return true;
}

void CTrayIcon::OnTrayGone()
{
    if (m_pFrame && m_pFrame->isHidden())
        ShowWindow();
}
