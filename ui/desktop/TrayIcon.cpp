#include "ui/desktop/TrayIcon.h"

#include <ctime>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "core/CertificateWarning.h"
#include "core/MonitorMessages.h"
#include "core/VantorelDoc.h"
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
} // namespace

CTrayIcon::CTrayIcon(CMainFrame* pFrame) : m_pFrame(pFrame)
{
    if (CVantorelView* pView = m_pFrame ? m_pFrame->GetActiveView() : nullptr)
        m_pDoc = pView->GetDocument();
    m_pShow = m_menu.addAction(QStringLiteral("&Show Vantorel"));
    connect(m_pShow, &QAction::triggered, this, &CTrayIcon::ShowWindow);
    if (m_pFrame)
    {
        // The frame's own commands, so that the check mark and the close path are theirs.
        m_menu.addAction(m_pFrame->Action(CMainFrame::ID_OPTIONS_DISABLE));
        m_menu.addSeparator();
        m_menu.addAction(m_pFrame->Action(CMainFrame::ID_APP_EXIT));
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
            // Nothing known yet: the program's icon faded to grey, without a mark.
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
        else
        {
            // A dot in the lower right corner, ringed in white so that it shows on any panel.
            const QColor colour = nState == STATE_UP     ? QColor(0x2e, 0xa0, 0x43)
                                  : nState == STATE_DOWN ? QColor(0xd7, 0x26, 0x1e)
                                                         : QColor(0x8a, 0x8a, 0x8a);
            const qreal dSide = nSize * 0.5;
            const QRectF dot(nSize - dSide - 0.5, nSize - dSide - 0.5, dSide, dSide);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Qt::white, qMax(1.0, nSize / 16.0)));
            painter.setBrush(colour);
            painter.drawEllipse(dot);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void CTrayIcon::SetEnabled(bool bEnabled)
{
    if (bEnabled == m_bEnabled)
        return;
    m_bEnabled = bEnabled;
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
            QString strOutcome = last->m_nErrorCode == 0
                                     ? QStringLiteral("Status ") + QString::number(last->m_nStatus)
                                     : QStringLiteral("Error ") +
                                           QString::number(last->m_nErrorCode) +
                                           (last->m_strErrorName.empty()
                                                ? QString()
                                                : QStringLiteral(": ") + ToQ(last->m_strErrorName));
            const std::string strTime = CUrlOutcome::TimeOfDayText(last->m_nTimeStamp);
            if (!strTime.empty())
                strOutcome += QStringLiteral(" at ") + ToQ(strTime);
            strTip += QLatin1Char('\n') + strOutcome;
            if (const auto cert = CCertificateWarning::TrayLineOf(
                    last->m_nCertExpiry, static_cast<int64_t>(std::time(nullptr)), nCertWarningDays))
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

void CTrayIcon::OnTrayGone()
{
    if (m_pFrame && m_pFrame->isHidden())
        ShowWindow();
}
