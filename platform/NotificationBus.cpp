#include "platform/NotificationBus.h"

#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace
{
const QString s_strService = QStringLiteral("org.freedesktop.Notifications");
const QString s_strPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage ServiceCall(const QString& strMethod)
{
    return QDBusMessage::createMethodCall(s_strService, s_strPath, s_strService, strMethod);
}
} // namespace

CNotificationBus::CNotificationBus(std::string strAppName, std::string strIcon,
                                   std::string strDesktopEntry)
    : m_strAppName(std::move(strAppName)), m_strIcon(std::move(strIcon)),
      m_strDesktopEntry(std::move(strDesktopEntry))
{
}

// The watchers still waiting are children of this object and go with it, unanswered.
CNotificationBus::~CNotificationBus() = default;

void CNotificationBus::Show(const std::string& strSummary, const std::string& strBody,
                            Urgency nUrgency, bool bHistory)
{
    m_next = CRequest{strSummary, strBody, nUrgency, bHistory};
    m_bCloseWanted = false;
    Pump();
}

void CNotificationBus::Close()
{
    m_next.reset();
    m_bCloseWanted = true;
    Pump();
}

void CNotificationBus::CloseAndWait()
{
    m_next.reset();
    m_bCloseWanted = false;
    // A Notify in flight: its answer is the id to close.
    if (m_bBusy && m_pNotifyCall)
    {
        m_pNotifyCall->waitForFinished();
        const QDBusPendingReply<uint> reply = *m_pNotifyCall;
        if (reply.isValid())
            m_nId = reply.value();
        delete m_pNotifyCall;
        m_pNotifyCall = nullptr;
        m_bBusy = false;
    }
    if (m_nId == 0)
        return;
    QDBusMessage call = ServiceCall(QStringLiteral("CloseNotification"));
    call << m_nId;
    m_nId = 0;
    QDBusConnection::sessionBus().call(call, QDBus::Block, kAnswerMs);
}

bool CNotificationBus::Connect()
{
    // The shared connection, which Qt's accessibility bridge has opened at start-up already.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!m_bConnected)
    {
        m_bConnected = true;
        bus.connect(QString(), s_strPath, s_strService, QStringLiteral("ActionInvoked"), this,
                    SLOT(OnActionInvoked(uint, QString)));
        bus.connect(QString(), s_strPath, s_strService, QStringLiteral("NotificationClosed"), this,
                    SLOT(OnNotificationClosed(uint, uint)));
    }
    return true;
}

void CNotificationBus::Pump()
{
    if (m_bBusy)
        return;
    if (m_next)
    {
        if (!Connect())
        {
            m_next.reset();
            return;
        }
        if (m_bCapabilitiesKnown)
            SendNotify();
        else
            AskCapabilities();
        return;
    }
    if (!m_bCloseWanted)
        return;
    m_bCloseWanted = false;
    if (m_nId == 0 || !Connect())
        return;
    QDBusMessage call = ServiceCall(QStringLiteral("CloseNotification"));
    call << m_nId;
    m_nId = 0;
    auto* pWatcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kAnswerMs), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, pWatcher,
            &QDBusPendingCallWatcher::deleteLater);
}

void CNotificationBus::AskCapabilities()
{
    m_bBusy = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Asked of the bus first: a service that is not there refuses only the Notify itself.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << s_strService;
    auto* pOwner = new QDBusPendingCallWatcher(bus.asyncCall(hasOwner, kAnswerMs), this);
    connect(pOwner, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* pCall)
            {
                pCall->deleteLater();
                const QDBusPendingReply<bool> owner = *pCall;
                if (!owner.isValid() || !owner.value())
                {
                    m_bBusy = false;
                    if (m_next)
                        SendNotify();
                    else
                        Pump();
                    return;
                }
                auto* pCaps = new QDBusPendingCallWatcher(
                    QDBusConnection::sessionBus().asyncCall(
                        ServiceCall(QStringLiteral("GetCapabilities")), kAnswerMs),
                    this);
                connect(pCaps, &QDBusPendingCallWatcher::finished, this,
                        [this](QDBusPendingCallWatcher* pCapsCall)
                        {
                            pCapsCall->deleteLater();
                            const QDBusPendingReply<QStringList> caps = *pCapsCall;
                            if (caps.isValid())
                            {
                                m_bCapabilitiesKnown = true;
                                m_bActions = caps.value().contains(QStringLiteral("actions"));
                            }
                            m_bBusy = false;
                            if (m_next)
                                SendNotify();
                            else
                                Pump();
                        });
            });
}

void CNotificationBus::SendNotify()
{
    const CRequest request = std::move(*m_next);
    m_next.reset();
    m_bBusy = true;
    QVariantMap hints;
    // The service's urgency levels: 0 low, 1 normal, 2 critical.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue<uchar>(static_cast<uchar>(request.nUrgency)));
    hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(m_strDesktopEntry));
    QStringList actions;
    if (m_bActions)
    {
        actions << QString::fromLatin1(kActionDefault) << QStringLiteral("Show the window");
        if (request.bHistory)
            actions << QString::fromLatin1(kActionHistory) << QStringLiteral("History");
    }
    QDBusMessage call = ServiceCall(QStringLiteral("Notify"));
    call << QString::fromStdString(m_strAppName) << m_nId << QString::fromStdString(m_strIcon)
         << QString::fromStdString(request.strSummary) << QString::fromStdString(request.strBody)
         << actions << hints << -1;
    m_pNotifyCall =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kAnswerMs), this);
    connect(m_pNotifyCall, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* pCall)
            {
                pCall->deleteLater();
                m_pNotifyCall = nullptr;
                const QDBusPendingReply<uint> reply = *pCall;
                // Refused (no service): the next one is a new bubble.
                m_nId = reply.isValid() ? reply.value() : 0;
                m_bBusy = false;
                Pump();
            });
}

void CNotificationBus::OnActionInvoked(uint nId, const QString& strKey)
{
    if (nId != 0 && nId == m_nId && m_fnAction)
        m_fnAction(strKey.toStdString());
}

void CNotificationBus::OnNotificationClosed(uint nId, uint /*nReason*/)
{
    // Expired or dismissed: the next Show is a new bubble, and a Close has nothing to do.
    if (nId != 0 && nId == m_nId)
        m_nId = 0;
}
