#include "platform/NotificationBus.h"

#include <utility>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

CNotificationBus::CNotificationBus(std::string strAppName, std::string strIcon,
                                   std::string strDesktopEntry)
    : m_strAppName(std::move(strAppName)), m_strIcon(std::move(strIcon)),
      m_strDesktopEntry(std::move(strDesktopEntry))
{
}

void CNotificationBus::Show(const std::string& strSummary, const std::string& strBody,
                            Urgency nUrgency)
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
    // The service's urgency levels: 0 low, 1 normal, 2 critical.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue<uchar>(static_cast<uchar>(nUrgency)));
    hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(m_strDesktopEntry));
    call << QString::fromStdString(m_strAppName) << 0u << QString::fromStdString(m_strIcon)
         << QString::fromStdString(strSummary) << QString::fromStdString(strBody) << QStringList()
         << hints << -1;
    // Asynchronous: the answer (the notification's id, or an error when no service is there)
    // only frees the watcher; one still waiting at exit goes with the application object.
    auto* pWatcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(pWatcher, &QDBusPendingCallWatcher::finished, pWatcher,
                     &QDBusPendingCallWatcher::deleteLater);
}
