#include "ui/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

#include "core/VantorelDoc.h"
#include "ui/QueuedReply.h"

CDesktopNotifier::CDesktopNotifier(CSend fnSend, QObject* pParent)
    : QObject(pParent), m_fnSend(fnSend ? std::move(fnSend) : CSend(&SendToService)),
      m_pReply(CQueuedReply::Create(this))
{
}

CDesktopNotifier::~CDesktopNotifier()
{
    m_pReply->Detach();
}

void CDesktopNotifier::Add(const CHistoryRecord& record)
{
    std::optional<CStateChange> change = m_tracker.Feed(record);
    if (!change)
        return;
    m_pReply->Post([this, change = std::move(*change)] { OnChange(change); });
}

void CDesktopNotifier::OnChange(const CStateChange& change)
{
    // A change from before Send, or one that comes while the notifications are silenced, is
    // not shown; the tracker has followed the state all the same.
    if (change.m_nGeneration != m_tracker.Generation() || !m_pDoc || m_pDoc->IsDisabled() ||
        !m_pDoc->GetDesktopSettings().m_bNotifications)
        return;
    m_fnSend(change);
}

void CDesktopNotifier::SendToService(const CStateChange& change)
{
    // The shared connection, which Qt's accessibility bridge has opened at start-up already.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue<uchar>(change.m_nKind == CStateChange::Down ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.quorvex.Vantorel"));
    call << QStringLiteral("Vantorel") << 0u << QStringLiteral("vantorel")
         << QString::fromStdString(change.Summary()) << QString::fromStdString(change.Body())
         << QStringList() << hints << -1;
    // Asynchronous: the answer (the notification's id, or an error when no service is there)
    // only frees the watcher; one still waiting at exit goes with the application object.
    auto* pWatcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    connect(pWatcher, &QDBusPendingCallWatcher::finished, pWatcher,
            &QDBusPendingCallWatcher::deleteLater);
}
