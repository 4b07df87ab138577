#include "platform/TrayHostWatch.h"

#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QString>

#include "platform/SessionBus.h"

namespace
{
const QString s_strWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
} // namespace

bool CTrayHostWatch::Look(std::function<void(bool bAnswered)> fnAnswered,
                          std::function<void()> fnGone)
{
    QDBusConnection bus = QDBusConnection(QStringLiteral("none"));
    if (HaveSessionBus())
        bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    auto* pWatcher = new QDBusServiceWatcher(
        s_strWatcherService, bus, QDBusServiceWatcher::WatchForUnregistration, &m_context);
    QObject::connect(pWatcher, &QDBusServiceWatcher::serviceUnregistered, &m_context,
                     [fnGone = std::move(fnGone)] { fnGone(); });
    QDBusMessage call = QDBusMessage::createMethodCall(
        s_strWatcherService, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << s_strWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pAnswer = new QDBusPendingCallWatcher(bus.asyncCall(call, m_nAnswerMs), &m_context);
    QObject::connect(pAnswer, &QDBusPendingCallWatcher::finished, &m_context,
                     [fnAnswered = std::move(fnAnswered)](QDBusPendingCallWatcher* pCall)
                     {
                         pCall->deleteLater();
                         const QDBusError::ErrorType nError = pCall->error().type();
                         fnAnswered(nError != QDBusError::NoReply && nError != QDBusError::Timeout);
                     });
    return true;
}
